/*
 * Checks the private profile calls by writing a file's exact bytes, calling the A and W functions,
 * and comparing the returned counts, the buffers and the bytes left on disk. The first tests cover
 * reading: trimming, truncation, defaults, numbers and the two encodings. Then come edits, whose
 * results are read back raw, so that line ends, spelling and encoding count as much as the values.
 * The last ones cover a file held open by another handle, two processes writing at once, and
 * malformed content.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using namespace std::string_literals;

// The profile calls below get the bare name test.ini and look for it in the Windows folder, which
// is this path. The tests use the full path to reach the same file directly.
constexpr char kIni[] = "C:\\WINNT\\test.ini";

class IniTest : public mfp::testing::MachineTest {
 protected:
  // A buffer with guard bytes behind `size` characters, so that a write
  // past the size shows.
  template <class C>
  struct Guarded {
    // The eight extra characters belong to the string, so a short overrun lands in owned memory
    // and is found by GuardIntact instead of damaging something else.
    explicit Guarded(DWORD size) : size(size), bytes(size + 8, C('#')) {}
    C* data() { return bytes.data(); }
    bool GuardIntact() const {
      for (std::size_t i = size; i < bytes.size(); ++i) {
        if (bytes[i] != C('#')) return false;
      }
      return true;
    }
    // Copies by count and not up to a NUL, so that separators and closing terminators take part in
    // a comparison.
    std::basic_string<C> Prefix(std::size_t n) const { return std::basic_string<C>(bytes.data(), n); }
    DWORD size;
    std::basic_string<C> bytes;
  };
};

// The first line stands before any section header and must not turn up in a section's list. The
// others bring indents, blanks around the equals sign, a trailing tab, an indented comment, an
// empty line and a line without a key.
constexpr char kStrings[] =
    "; the messages\r\n"
    "[Strings]\r\n"
    "  1 = \"Paper out\"  \r\n"
    "2=  Cover open\t\r\n"
    "   ; a comment = kept\r\n"
    "\r\n"
    "bare line\r\n"
    "[OTHER]\r\n"
    "Key=1\r\n";

TEST_F(IniTest, SectionGivesTrimmedLinesWithQuotesAndCommentsDoubleNulEnded) {
  machine_.WriteFile(kIni, kStrings);
  Guarded<char> buf(10000);
  DWORD n = GetPrivateProfileSectionA("strings", buf.data(), buf.size, "test.ini");
  // The literal is split after each \0 because "\02" would be read as one octal escape. The count
  // includes the NUL after each line but not the extra one closing the list, so the next check
  // compares n + 1 characters.
  std::string expected = "1=\"Paper out\"\0"s "2=Cover open\0"s "; a comment = kept\0"s "bare line\0"s;
  EXPECT_EQ(n, expected.size());
  EXPECT_EQ(buf.Prefix(n + 1), expected + '\0');

  // The string call strips the quotes and finds the section in any case.
  char value[64];
  EXPECT_EQ(GetPrivateProfileStringA("STRINGS", "1", "", value, 64, "test.ini"), 9u);
  EXPECT_STREQ(value, "Paper out");
  EXPECT_EQ(GetPrivateProfileStringA("Strings", "2", "", value, 64, "TEST.INI"), 10u);
  EXPECT_STREQ(value, "Cover open");

  // A missing or empty section: 0 and an empty list.
  for (const char* section : {"Missing", "other2"}) {
    Guarded<char> empty(16);
    EXPECT_EQ(GetPrivateProfileSectionA(section, empty.data(), 16, "test.ini"), 0u) << section;
    // Even an empty list has both terminators, so a caller stepping from string to string stops at
    // once.
    EXPECT_EQ(empty.Prefix(2), "\0\0"s);
  }
  machine_.WriteFile(kIni, "[Empty]\r\n\r\n[Next]\r\na=b\r\n");
  EXPECT_EQ(GetPrivateProfileSectionA("empty", buf.data(), buf.size, "test.ini"), 0u);
}

TEST_F(IniTest, TruncationReturnsSizeMinusOneForStringsAndMinusTwoForLists) {
  machine_.WriteFile(kIni, "[A]\r\nkey=abcdef\r\nk2=x\r\n[B]\r\n");
  // These lambdas capture nothing, so the unary plus in the table can turn them into plain
  // function pointers of type Call.
  auto value = [](char* b, DWORD n) { return GetPrivateProfileStringA("A", "key", "", b, n, "test.ini"); };
  auto keys = [](char* b, DWORD n) { return GetPrivateProfileStringA("A", nullptr, "", b, n, "test.ini"); };
  auto sections = [](char* b, DWORD n) { return GetPrivateProfileSectionNamesA(b, n, "test.ini"); };
  auto section = [](char* b, DWORD n) { return GetPrivateProfileSectionA("a", b, n, "test.ini"); };
  // The default loses its trailing blanks before it is measured: seven characters remain, and a
  // buffer of 8 holds them with the terminator.
  auto fallback = [](char* b, DWORD n) { return GetPrivateProfileStringA("A", "none", "default  ", b, n, "test.ini"); };
  using Call = DWORD (*)(char*, DWORD);
  struct Case {
    const char* what;
    Call call;
    DWORD size;
    DWORD expected;
    std::string buffer;  // what the buffer starts with, terminators included
  };
  // A string keeps one place for its NUL: "abcdef" in 6 characters becomes "abcde" and returns 5.
  // A list keeps two: the keys need 8 characters in full, and with 7 the second name is cut to
  // "k", two NULs follow and 5 is returned. A caller can therefore recognise truncation by size -
  // 1 or size - 2.
  const Case cases[] = {
      {"value", +value, 7, 6, "abcdef\0"s},
      {"value", +value, 6, 5, "abcde\0"s},
      {"value", +value, 1, 0, "\0"s},
      {"keys", +keys, 8, 7, "key\0k2\0\0"s},
      {"keys", +keys, 7, 5, "key\0k\0\0"s},
      {"keys", +keys, 2, 0, "\0\0"s},
      {"sections", +sections, 5, 4, "A\0B\0\0"s},
      {"sections", +sections, 4, 2, "A\0\0\0"s},
      {"section", +section, 17, 16, "key=abcdef\0k2=x\0\0"s},
      {"section", +section, 10, 8, "key=abcd\0\0"s},
      {"default", +fallback, 8, 7, "default\0"s},
      {"default", +fallback, 5, 4, "defa\0"s},
  };
  for (const auto& c : cases) {
    // The buffer has exactly the size passed to the call, so the first character written too far
    // hits a guard.
    Guarded<char> buf(c.size);
    SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(c.size));
    EXPECT_EQ(c.call(buf.data(), c.size), c.expected);
    // Each expected text is as long as its case's buffer, so this compares the whole buffer.
    EXPECT_EQ(buf.Prefix(c.buffer.size()), c.buffer);
    EXPECT_TRUE(buf.GuardIntact());
  }
  // No buffer: nothing copied.
  EXPECT_EQ(GetPrivateProfileStringA("A", "key", "", nullptr, 0, "test.ini"), 0u);
}

TEST_F(IniTest, MissingFileSectionOrKeyGivesTheDefaultWithoutTrailingBlanks) {
  char buf[32];
  // Blanks are cut from the end of the default only; the leading one stays and makes the count 5.
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", " dflt \t ", buf, 32, "nofile.ini"), 5u);
  EXPECT_STREQ(buf, " dflt");
  machine_.WriteFile(kIni, "[A]\r\nk=v\r\n");
  EXPECT_EQ(GetPrivateProfileStringA("B", "k", "d", buf, 32, "test.ini"), 1u);
  EXPECT_STREQ(buf, "d");
  EXPECT_EQ(GetPrivateProfileStringA("a", "K", nullptr, buf, 32, "test.ini"), 1u);
  EXPECT_STREQ(buf, "v");
  // A null default acts as an empty string when the key is missing.
  EXPECT_EQ(GetPrivateProfileStringA("A", "other", nullptr, buf, 32, "test.ini"), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(GetPrivateProfileSectionNamesA(buf, 32, "nofile.ini"), 0u);
}

TEST_F(IniTest, IntParsesALeadingSignedDecimal) {
  machine_.WriteFile(kIni,
                     "[N]\r\nplain=12\r\nneg=-7\r\nplus=+3\r\ntail=42abc\r\nword=abc\r\nquoted=\"15\"\r\n"
                     "empty=\r\nspaced =  8 \r\n");
  // Parsing stops at the first character that is not a digit, so 42abc gives 42, and abc gives 0
  // and not the default. An empty value is treated like a missing key and gives 99. Negative
  // numbers come back wrapped: -7 is returned as 4294967289.
  const std::pair<const char*, UINT> cases[] = {
      {"plain", 12}, {"neg", static_cast<UINT>(-7)}, {"plus", 3}, {"tail", 42}, {"word", 0}, {"quoted", 15},
      {"empty", 99}, {"spaced", 8},                  {"none", 99}};
  for (const auto& [key, expected] : cases) {
    EXPECT_EQ(GetPrivateProfileIntA("n", key, 99, "test.ini"), expected) << key;
  }
  EXPECT_EQ(GetPrivateProfileIntW(u"N", u"neg", 5, u"test.ini"), static_cast<UINT>(-7));
}

TEST_F(IniTest, UnicodeFileIsReadAndWrittenAsUtf16) {
  std::u16string text = u"[Σύνολο]\r\nΌνομα=Χαρτί\r\n";
  // FF FE is the byte order mark of little-endian UTF-16, so the loop below writes the low byte of
  // each character first.
  std::string bytes = "\xFF\xFE";
  for (char16_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
  machine_.WriteFile(kIni, bytes);

  char16_t buf[64];
  // Section and key are given in the opposite case to the file's, so the comparison must fold
  // Greek letters, accented ones included.
  EXPECT_EQ(GetPrivateProfileStringW(u"σύνολο", u"ΌΝΟΜΑ", u"", buf, 64, u"test.ini"), 5u);
  EXPECT_EQ(std::u16string(buf), u"Χαρτί");
  // Five letters, the equals sign, five letters and one NUL make 12; the 13th character compared
  // below is the NUL that closes the list.
  EXPECT_EQ(GetPrivateProfileSectionW(u"Σύνολο", buf, 64, u"test.ini"), 12u);
  EXPECT_EQ(std::u16string(buf, 13), std::u16string(u"Όνομα=Χαρτί") + u'\0' + u'\0');
  // The A form sees the text through the ANSI code page (Greek is not in 1252).
  char narrow[64];
  // Each of the six letters becomes one question mark, and the name's NUL makes 7.
  EXPECT_EQ(GetPrivateProfileSectionNamesA(narrow, 64, "test.ini"), 7u);
  EXPECT_STREQ(narrow, "??????");

  ASSERT_TRUE(WritePrivateProfileStringW(u"Σύνολο", u"Νέο", u"ναι", u"test.ini"));
  std::u16string expected = u"[Σύνολο]\r\nΌνομα=Χαρτί\r\nΝέο=ναι\r\n";
  std::string written = machine_.ReadFile(kIni);
  // Two bytes for the mark and two for each character. The test stops if the length is wrong, as
  // the comparison below reads that many characters from the bytes.
  ASSERT_EQ(written.size(), 2 + expected.size() * 2);
  EXPECT_EQ(written.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(written.data() + 2), expected.size()), expected);
}

TEST_F(IniTest, AnsiFileIsInTheMachineCodePage) {
  machine_.WriteFile(kIni, "[Caf\xE9]\r\nprix=5\x80\r\n");  // é and € in Windows-1252
  char16_t wide[16];
  EXPECT_EQ(GetPrivateProfileStringW(u"CAFÉ", u"prix", u"", wide, 16, u"test.ini"), 2u);
  EXPECT_EQ(std::u16string(wide), u"5€");
  // The section is found in spite of its case and keeps its spelling in the file, while the new
  // key and value are converted back to one byte per character.
  ASSERT_TRUE(WritePrivateProfileStringW(u"café", u"thé", u"2€", u"test.ini"));
  EXPECT_EQ(machine_.ReadFile(kIni), "[Caf\xE9]\r\nprix=5\x80\r\nth\xE9=2\x80\r\n");
}

TEST_F(IniTest, WritesEditLinesInPlaceAndKeepTheRest) {
  // This file ends its lines with a bare LF, and added or changed lines must follow it. A file
  // that the calls create gets CR LF, as the next test shows.
  machine_.WriteFile(kIni, "; settings\n[Main]\nFirst = 1\n\n[Later]\nx=y\n");
  ASSERT_TRUE(WritePrivateProfileStringA("main", "FIRST", "one", "test.ini"));  // keeps place and spelling
  ASSERT_TRUE(WritePrivateProfileStringA("MAIN", "Second", "2", "test.ini"));   // before the blank line
  ASSERT_TRUE(WritePrivateProfileStringA("New", "k", "v", "test.ini"));         // a new section at the end
  EXPECT_EQ(machine_.ReadFile(kIni), "; settings\n[Main]\nFirst=one\nSecond=2\n\n[Later]\nx=y\n[New]\nk=v\n");

  ASSERT_TRUE(WritePrivateProfileStringA("Main", "first", nullptr, "test.ini"));  // deletes the key
  // The header and x=y go, but the empty line above them belongs to [Main] and stays.
  ASSERT_TRUE(WritePrivateProfileStringA("later", nullptr, nullptr, "test.ini"));  // deletes the section
  ASSERT_TRUE(WritePrivateProfileStringA("Main", "none", nullptr, "test.ini"));   // nothing to delete
  EXPECT_EQ(machine_.ReadFile(kIni), "; settings\n[Main]\nSecond=2\n\n[New]\nk=v\n");

  // The text ends in a double NUL: the \0 written in the literal and the one c_str() adds. The new
  // lines replace the section's old ones as given, with their blanks and quotes, and the empty
  // line at its end is kept.
  ASSERT_TRUE(WritePrivateProfileSectionA("main", "a=1\0b = \"2\"\0"s.c_str(), "test.ini"));
  ASSERT_TRUE(WritePrivateProfileSectionA("Added", "z=9\0"s.c_str(), "test.ini"));
  EXPECT_EQ(machine_.ReadFile(kIni), "; settings\n[Main]\na=1\nb = \"2\"\n\n[New]\nk=v\n[Added]\nz=9\n");
  char buf[32];
  // The quotes written above are still in the file; the string call strips them while reading.
  EXPECT_EQ(GetPrivateProfileStringA("main", "b", "", buf, 32, "test.ini"), 1u);
  EXPECT_STREQ(buf, "2");

  // Only the INI file is left in the folder: the temporary files are gone.
  for (const auto& entry : std::filesystem::directory_iterator(machine_.Host("C:\\WINNT"))) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(entry.path().filename(), "test.ini");
    }
  }
}

TEST_F(IniTest, WriteCreatesTheFileInTheWindowsFolderOrTheFolderNamed) {
  // Even the W call makes a plain one-byte file when none exists; it does not start one in UTF-16.
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"k", u"v", u"fresh.ini"));
  EXPECT_EQ(machine_.ReadFile("C:\\WINNT\\fresh.ini"), "[S]\r\nk=v\r\n");
  ASSERT_TRUE(CreateDirectoryA("C:\\data", nullptr));
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", "w", "C:\\data\\x.ini"));
  EXPECT_EQ(machine_.ReadFile("C:\\data\\x.ini"), "[S]\r\nk=w\r\n");
  // Deleting from a missing file makes no file; a missing folder fails.
  ASSERT_TRUE(WritePrivateProfileStringA("S", "k", nullptr, "none.ini"));
  EXPECT_FALSE(std::filesystem::exists(machine_.Host("C:\\WINNT\\none.ini")));
  EXPECT_FALSE(WritePrivateProfileStringA("S", "k", "v", "C:\\nowhere\\x.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(IniTest, AFileOpenedWithoutSharingCanBeNeitherReadNorWritten) {
  machine_.WriteFile(kIni, "[A]\r\nk=v\r\n");
  // Share mode 0 shuts out other opens while this handle lives. A read then falls back to the
  // default, just as for a missing file, whereas a write fails with an error code.
  HANDLE h = CreateFileA(kIni, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, HANDLE{});
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  char buf[8];
  EXPECT_EQ(GetPrivateProfileStringA("A", "k", "d", buf, 8, "test.ini"), 1u);
  EXPECT_STREQ(buf, "d");
  EXPECT_FALSE(WritePrivateProfileStringA("A", "k", "w", "test.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  CloseHandle(h);
  EXPECT_EQ(machine_.ReadFile(kIni), "[A]\r\nk=v\r\n");
  // With the handle closed the same write goes through, so the refusal came from the open handle
  // alone.
  EXPECT_TRUE(WritePrivateProfileStringA("A", "k", "w", "test.ini"));
}

TEST_F(IniTest, WritersOfTwoProcessesKeepEachOthersChanges) {
  // The writers' names never collide, so each of the 80 keys must be there at the end. A write
  // based on an outdated copy of the file would drop a key of the other process.
  auto key = [](int writer, int i) { return "w" + std::to_string(writer) + "_" + std::to_string(i); };
  auto results = mfp::testing::RunInChildren(2, [&](int writer) {
    for (int i = 0; i < 40; ++i) {
      // A child reports through its return value: 1 at the first failed write, 0 after all its
      // writes.
      if (!WritePrivateProfileStringA("Shared", key(writer, i).c_str(), "1", "test.ini")) return 1;
    }
    return 0;
  });
  EXPECT_EQ(results, std::vector<int>({0, 0}));
  for (int writer = 0; writer < 2; ++writer) {
    for (int i = 0; i < 40; ++i) {
      EXPECT_EQ(GetPrivateProfileIntA("Shared", key(writer, i).c_str(), 0, "test.ini"), 1u) << key(writer, i);
    }
  }
}

TEST_F(IniTest, BadFilesNeitherCrashNorOverrun) {
  // NUL bytes end lines; a huge line, a missing final newline and an
  // unterminated section name are read as they stand.
  std::string huge(1 << 20, 'x');
  // The NUL separates the header [A] from its key, "[B" still opens section B, and the last line
  // ends with the file.
  machine_.WriteFile(kIni, "[A]\0k=1\n[B\nbig="s + huge + "\nlast=end");
  char buf[16];
  EXPECT_EQ(GetPrivateProfileIntA("a", "k", 0, "test.ini"), 1u);
  // The value is a megabyte long, but 16 characters hold just 15 of it and a NUL.
  EXPECT_EQ(GetPrivateProfileStringA("B", "big", "", buf, 16, "test.ini"), 15u);
  EXPECT_EQ(GetPrivateProfileStringA("B", "last", "", buf, 16, "test.ini"), 3u);
  EXPECT_STREQ(buf, "end");
  // Changing the last key must carry the megabyte line above it over into the new file, which the
  // read of big below confirms.
  ASSERT_TRUE(WritePrivateProfileStringA("B", "last", "changed", "test.ini"));
  EXPECT_EQ(GetPrivateProfileStringA("B", "last", "", buf, 16, "test.ini"), 7u);
  EXPECT_EQ(GetPrivateProfileStringA("B", "big", "", buf, 16, "test.ini"), 15u);

  // Random bytes, in both forms and with odd UTF-16 lengths.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    std::string noise(rng() % 600, '\0');
    for (auto& c : noise) c = static_cast<char>(rng());
    // Odd rounds start with the UTF-16 mark; a noise length that is odd then leaves half a
    // character at the end.
    if (round % 2) noise.insert(0, "\xFF\xFE");
    machine_.WriteFile(kIni, noise);
    Guarded<char> narrow(64);
    Guarded<char16_t> wide(64);
    // 62 is the largest count a list can return for 64 characters, as two are kept for the
    // terminators. The null key in the next call asks for a list too.
    EXPECT_LE(GetPrivateProfileSectionNamesA(narrow.data(), 64, "test.ini"), 62u);
    EXPECT_LE(GetPrivateProfileStringW(u"x", nullptr, u"", wide.data(), 64, u"test.ini"), 62u);
    EXPECT_TRUE(narrow.GuardIntact() && wide.GuardIntact()) << round;
    // Whatever the noise holds, a section can still be added and read back. The default of 5 keeps
    // a failed read apart from the stored 77.
    EXPECT_TRUE(WritePrivateProfileStringA("Z", "k", "77", "test.ini")) << round;
    EXPECT_EQ(GetPrivateProfileIntA("z", "k", 5, "test.ini"), 77u) << round;
  }
}

}  // namespace
