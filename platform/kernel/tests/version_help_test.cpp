// Version information read from a file's own bytes, and help calls, which
// the machine records instead of opening a viewer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/version.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/shell/html_help.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace std::string_literals;

// Writes files with a marked version block among other bytes and reads them back through the
// version calls, then checks that help calls end up in the transcript. WriteWithBlock builds the
// file, Read asks for the size and fetches the block, and Query looks up one value in it. A size
// of 0 means that no usable block was found, and Read then returns an empty vector.
class VersionHelpTest : public mfp::testing::MachineTest {
 protected:
  // A file of some bytes around a version block.
  void WriteWithBlock(const char* path, const std::string& block) {
    // The literal is split after \x7f because the E would otherwise be read as another hex digit.
    // The s suffix keeps the embedded NULs, and the NUL before "trailing" follows the one that
    // ends the block's last string.
    machine_.WriteFile(path, "\x7f" "ELF padding\0\0"s + "MFP:VERSIONINFO:"s + block + "\0trailing"s);
  }
  std::vector<char> Read(const char* path) {
    // Preset to 7 so that the 0 expected below proves that the call wrote it.
    DWORD handle = 7;
    const DWORD size = GetFileVersionInfoSizeA(path, &handle);
    EXPECT_EQ(handle, 0u);
    if (size == 0) return {};
    std::vector<char> block(size);
    EXPECT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
    // The block is returned after this refused call, so the refusal must leave its contents alone.
    EXPECT_FALSE(GetFileVersionInfoA(path, 0, size - 1, block.data())) << "a buffer too small";
    return block;
  }
  static std::string Query(const std::vector<char>& block, const char* sub) {
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), sub, &value, &length)) return "<none>";
    return std::string(static_cast<const char*>(value), length);
  }
};

TEST_F(VersionHelpTest, VersionBlocksAnswerTheirPairAndStrings) {
  // The literals are split after \0 so that a following digit such as 2 is not taken into the
  // octal escape.
  WriteWithBlock("C:\\WINNT\\system32\\Good.dll", "040904e4\0FileVersion\0" "2.1.0.7\0ProductVersion\0" "2.1\0"s);
  const std::vector<char> block = Read("C:\\WINNT\\system32\\Good.dll");
  ASSERT_FALSE(block.empty());
  // The pair is two 16-bit words, low byte first: 0x0409 gives 09 04 and 0x04e4 gives e4 04.
  EXPECT_EQ(Query(block, "\\VarFileInfo\\Translation"), "\x09\x04\xe4\x04"s);
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904e4\\FileVersion"), "2.1.0.7\0"s);
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904E4\\ProductVersion"), "2.1\0"s) << "hex digits in either case";
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040704e4\\FileVersion"), "<none>") << "another pair";
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904e4\\Comments"), "<none>");
  EXPECT_EQ(Query(block, "\\StringFileInfo\\040904e4"), "<none>");

  // The reader's own library never holds the marker whole: it has no block.
  machine_.Install(mfp::testing::BinDir() / "libplatform.so", "C:\\WINNT\\system32\\plain.bin");
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINNT\\system32\\plain.bin", nullptr), 0u);
  struct Case {
    const char* why;
    std::string bytes;
  } none[] = {
      {"no block", "just bytes"},
      {"a block cut short", "MFP:VERSIONINFO:040904e4\0FileVersion\0" "1.0"s},
      {"a pair that is no hex", "MFP:VERSIONINFO:zz0904e4\0FileVersion\0" "1.0\0\0"s},
  };
  for (const Case& c : none) {
    // The same path is rewritten for each case, so the answer has to come from the file's present
    // bytes.
    machine_.WriteFile("C:\\WINNT\\system32\\Bad.dll", c.bytes);
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINNT\\system32\\Bad.dll", nullptr), 0u) << c.why;
  }
  EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINNT\\system32\\Missing.dll", nullptr), 0u);
  EXPECT_EQ(GetFileVersionInfoSizeA(nullptr, nullptr), 0u);
}

TEST_F(VersionHelpTest, HelpCallsAreNotesOfTheTranscript) {
  // Drops earlier entries, as the loop below expects nothing but help notes.
  mfp::platform::ClearTranscript();
  EXPECT_FALSE(HtmlHelpA(HWND{}, "C:\\WINNT\\system32\\K770\\VEMOhelp.chm", HH_HELP_CONTEXT, 19));
  HtmlHelpA(HWND{}, "C:\\help.chm", HH_DISPLAY_TOPIC, 0);
  HtmlHelpA(HWND{}, "C:\\help.chm", HH_DISPLAY_TOC, 0);
  // Closing all concerns no single file, so the path may be null.
  HtmlHelpA(HWND{}, nullptr, HH_CLOSE_ALL, 0);
  std::vector<std::u16string> notes;
  for (const auto& r : mfp::platform::Transcript()) {
    EXPECT_EQ(r.kind, mfp::platform::TranscriptKind::Note);
    EXPECT_EQ(r.caption, u"HtmlHelp");
    notes.push_back(r.text);
  }
  // Compares order as well as text: one note for each call, with the context number 19 written
  // out.
  EXPECT_EQ(notes, (std::vector<std::u16string>{u"C:\\WINNT\\system32\\K770\\VEMOhelp.chm context 19",
                                                u"C:\\help.chm topic", u"C:\\help.chm contents", u"close all"}));
}

}  // namespace
