// Where CopyMFPFiles takes its files from: the setup source list, the
// user's latest install location, a CD, or the disk prompt, in that order.
#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/setupapi/setupapi.h"
#include "setup/ruddle.h"
#include "setup/tests/setup_fixture.h"

namespace mfp::setup_test {
namespace {

using platform::DialogAction;
using platform::WindowsVersion;

// Each source writes its own root into its files, so the content of the placed Ridur.ini tells
// which source won. The tests set up one kind of source after another, leaving the earlier kinds
// absent or without the installer.
class SourceDiscovery : public InstallTest {
 protected:
  void SetUp() override {
    // Two CD drives, so that a test can leave the first one empty or without the installer and see
    // the search go on to the second.
    Configure(WindowsVersion::Windows2000, 0x0409, u"DE");
    ASSERT_TRUE(platform::AddPrinterQueue(std::string_view(ruddle::kPrinterName), "USB001", "MFP K770"));
  }
  // A source at `root` whose installer and one placed file name it.
  void Source(const std::string& root) {
    Put(root + "\\mfp770.exe", root);
    Put(root + "\\k770\\Drivers\\Printer\\English\\Ridur.ini", root);
  }
  // The marker makes a missing file an ordinary string, which a test can compare like any path.
  std::string PlacedFrom() { return Get(system_ + "\\Ridur.ini").value_or("<nothing>"); }
  // Each letter of `order` names a value, the latest first: "ba" puts the path under "b" ahead of
  // the one under "a".
  void Mru(const char* order, std::initializer_list<std::pair<const char*, const char*>> values) {
    HKEY key{};
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, ruddle::kMruKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    // The size of a REG_SZ value includes its terminator, hence the + 1.
    RegSetValueExA(key, "MRUList", 0, REG_SZ, reinterpret_cast<const BYTE*>(order), static_cast<DWORD>(strlen(order) + 1));
    for (auto [name, path] : values) {
      RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(path), static_cast<DWORD>(strlen(path) + 1));
    }
    RegCloseKey(key);
  }
  static DialogAction Act(DialogAction::Verb verb, int control, std::u16string text = {}) {
    DialogAction a;
    a.caption = u"MFP Installer";
    a.verb = verb;
    a.control = control;
    a.text = std::move(text);
    return a;
  }
};

TEST_F(SourceDiscovery, TheSourceListComesFirstAndLosesItsTrailingBackslash) {
  Source("C:\\LISTED");
  InsertMedium(u'D');
  // D: holds a complete source as well, so the test fails if the CDs are searched before the list.
  Source("D:");
  // This folder is never made. The appended entry after it must still be reached.
  ASSERT_TRUE(SetupAddToSourceListA(SRCLIST_SYSTEM, "C:\\MISSING"));
  ASSERT_TRUE(SetupAddToSourceListA(SRCLIST_SYSTEM | SRCLIST_APPEND, "C:\\LISTED\\"));
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(PlacedFrom(), "C:\\LISTED");
  EXPECT_EQ(Get(windows_ + "\\mfp770.exe"), "C:\\LISTED");  // the probe copy stays
}

TEST_F(SourceDiscovery, ThenTheLatestInstallLocation) {
  Source("C:\\OLD");
  Source("C:\\NEW");
  // The latest entry is neither the first value written nor the first by name, so only following
  // MRUList leads to C:\NEW.
  Mru("ba", {{"a", "C:\\OLD"}, {"b", "C:\\NEW\\"}});
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(PlacedFrom(), "C:\\NEW");
}

TEST_F(SourceDiscovery, ThenTheFirstCdThatHoldsTheInstaller) {
  // D: holds a medium without the installer; E: holds the source.
  InsertMedium(u'D');
  // If any medium were enough, this file would be placed and PlacedFrom would give "D:". Only the
  // missing mfp770.exe rules the drive out.
  Put("D:\\k770\\Drivers\\Printer\\English\\Ridur.ini", "D:");
  InsertMedium(u'E');
  Source("E:");
  // The recorded location does not exist, so the search has to go on to the CDs.
  Mru("a", {{"a", "C:\\GONE"}});
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(PlacedFrom(), "E:");
}

TEST_F(SourceDiscovery, ACdDriveWithoutAMediumIsPassedOver) {
  // D: has no medium at all.
  InsertMedium(u'E');
  Source("E:");
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(PlacedFrom(), "E:");
  // The empty drive still counts as a CD-ROM drive, so it was a candidate and not merely left out
  // of the list.
  EXPECT_EQ(GetDriveTypeA("D:\\"), DRIVE_CDROM);
}

TEST_F(SourceDiscovery, LastlyThePathTheUserTypesIntoThePrompt) {
  Source("C:\\TYPED");
  using V = DialogAction::Verb;
  // Both actions are queued before the call, because CopyMFPFiles does not return until its prompt
  // has been answered. The path goes in first, since OK ends the dialog.
  platform::QueueDialogAction(Act(V::Type, platform::kDiskPromptPathId, u"C:\\TYPED\\"));
  platform::QueueDialogAction(Act(V::Press, IDOK));
  EXPECT_EQ(ruddle::CopyMFPFiles(), 0);
  EXPECT_EQ(PlacedFrom(), "C:\\TYPED");
  EXPECT_EQ(Get(windows_ + "\\mfp770.exe"), "C:\\TYPED");
  auto transcript = platform::Transcript();
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].kind, platform::TranscriptKind::Dialog);
  EXPECT_EQ(transcript[0].caption, u"MFP Installer");
  EXPECT_NE(transcript[0].text.find(u"'mfp770.exe' on MFP CD"), std::u16string::npos);
  EXPECT_EQ(transcript[0].answer, IDOK);
}

TEST_F(SourceDiscovery, ACancelledPromptPlacesNothingButStillStampsTheId) {
  // A source at the current drive's root would be found if the copies ran
  // against the empty source path.
  Source("C:");
  platform::QueueDialogAction(Act(DialogAction::Verb::Press, IDCANCEL));
  EXPECT_EQ(ruddle::CopyMFPFiles(), ERROR_CANCELLED);
  EXPECT_EQ(PlacedFrom(), "<nothing>");
  HKEY key{};
  // The key is opened after the cancelled run, so the stamp must have been written although no
  // file was placed.
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ruddle::kPrinterKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  char value[64] = {};
  DWORD size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "PIDVID", nullptr, nullptr, reinterpret_cast<LPBYTE>(value), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_STREQ(value, "USB\\VID_2B8C&PID_0770\\");
}

TEST_F(SourceDiscovery, TheDriveListNamesTheFixedDiskAndTheCdDrives) {
  char drives[MAX_PATH] = {};
  DWORD n = GetLogicalDriveStringsA(MAX_PATH, drives);
  // The explicit length keeps the embedded terminators, at which a plain literal would be cut.
  // Three entries of four characters make 12. The call that is too small reports 13, as it also
  // counts the list's closing terminator.
  EXPECT_EQ(std::string(drives, n), std::string("C:\\\0D:\\\0E:\\\0", 12));
  EXPECT_EQ(GetLogicalDriveStringsA(4, drives), 13u);  // too small: the size needed
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("E:"), DRIVE_CDROM);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(SetCurrentDirectoryA("D:\\"));  // no medium
}

}  // namespace
}  // namespace mfp::setup_test
