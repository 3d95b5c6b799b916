// MFPAddUsbPrinter: the main installer while the queue is missing, the
// scan-button utility's setup until it is installed, then nothing.
#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "platform/machine/registry.h"
#include "platform/setupapi/setupapi.h"
#include "setup/ruddle.h"
#include "setup/tests/setup_fixture.h"

namespace mfp::setup_test {
namespace {

using platform::WindowsVersion;

// Runs AddUsbPrinter on a test machine and checks what it started, copied and returned. Prepare
// sets up Windows XP in one language with both setups on the CD in D:, and has to come before the
// other helpers. AddQueue and Uninstall then move the machine through the flow's states: without
// the queue the main installer starts, with it the utility's setup, and with the utility installed
// nothing. The started programs are probes whose log gives the command line and the folder they
// ran in.
class AddPrinter : public InstallTest {
 protected:
  void Prepare(LANGID language) {
    Configure(WindowsVersion::WindowsXP, language);
    InsertMedium(u'D');
    InstallProbe("D:\\mfp770.exe");
    InstallProbe("D:\\C_Lavet\\setup.exe");
    // CreateDirectoryA makes one level at a time, and copying a file makes no folders, so the
    // parent has to come first.
    CreateDirectoryA((windows_ + "\\Twain_32").c_str(), nullptr);
    CreateDirectoryA((windows_ + "\\Twain_32\\Tam77_00").c_str(), nullptr);
  }
  void AddQueue() {
    ASSERT_TRUE(platform::AddPrinterQueue(std::string_view(ruddle::kPrinterName), "USB001", "MFP K770"));
  }
  // Adds one entry below the uninstall key. The tests pick the subkey's name freely, since the
  // utility is expected to be found by DisplayName.
  void Uninstall(const char* key, const char* displayName) {
    HKEY k{};
    std::string path = std::string(ruddle::kUninstallKey) + "\\" + key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, "DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(displayName),
                   static_cast<DWORD>(strlen(displayName) + 1));
    RegCloseKey(k);
  }
};

struct InstallerCase {
  LANGID language;
  const char* argument;  // after the quoted program
  const char* word;      // the language's scanner folders, or null: no files
};

class MainInstaller : public AddPrinter, public ::testing::WithParamInterface<InstallerCase> {};

TEST_P(MainInstaller, StartsWithTheLanguageArgumentAndCopiesItsScannerFiles) {
  const InstallerCase c = GetParam();
  Prepare(c.language);
  // Each file holds its language's word, so the bytes found at the target name the folder they
  // came from.
  for (const char* word : {"TChinese", "SChinese", "German", "English", "Spanish", "French", "Italian"}) {
    Put(std::string("D:\\K770\\Drivers\\Scanner\\Msg\\") + word + "\\message.msg", word);
    Put(std::string("D:\\K770\\Drivers\\Scanner\\Help\\") + word + "\\TamraScan.chm", word);
  }
  const int result = ruddle::AddUsbPrinter();
  auto log = ProbeLog(1);
  ASSERT_EQ(log.size(), 1u);
  // A log line is the command line, a bar and the working directory; for German it is
  // "D:\mfp770.exe" GermanUSB|D:\.
  EXPECT_EQ(log[0], std::string("\"D:\\mfp770.exe\"") + c.argument + "|D:\\");
  const auto message = Get(windows_ + "\\Twain_32\\Tam77_00\\message.msg");
  const auto help = Get(windows_ + "\\Twain_32\\Tam77_00\\TamraScan.chm");
  if (c.word) {
    EXPECT_EQ(result, TRUE);  // the last copy's result
    EXPECT_EQ(message, c.word);
    EXPECT_EQ(help, c.word);
  } else {
    // A result above 31 is the Windows convention for a program that started.
    EXPECT_GT(result, 31);  // the start's result
    EXPECT_FALSE(message);
    EXPECT_FALSE(help);
  }
}

INSTANTIATE_TEST_SUITE_P(Languages, MainInstaller,
                         ::testing::Values(InstallerCase{0x0404, " ChineseTUSB", "TChinese"},
                                           InstallerCase{0x0804, " ChineseSUSB", "SChinese"},
                                           InstallerCase{0x0407, " GermanUSB", "German"},
                                           InstallerCase{0x0809, " EnglishUSB", "English"},
                                           InstallerCase{0x0C0A, " SpanishUSB", "Spanish"},
                                           InstallerCase{0x040C, " FrenchUSB", "French"},
                                           InstallerCase{0x0410, " ItalianUSB", "Italian"},
                                           // Japanese, and Chinese (Hong Kong): no argument, no files.
                                           InstallerCase{0x0411, "", nullptr}, InstallerCase{0x0C04, "", nullptr}),
                         [](const ::testing::TestParamInfo<InstallerCase>& p) {
                           // None occurs twice, and test names must differ, so the index is
                           // appended.
                           return std::string(p.param.word ? p.param.word : "None") + "_" +
                                  std::to_string(p.index);
                         });

TEST_F(AddPrinter, AnInstalledUtilityEndsTheFlowWithOne) {
  Prepare(0x0409);
  AddQueue();
  Uninstall("Other", "Another Program");
  // Capitals and a longer text: the match has to ignore case and whatever follows the name.
  Uninstall("{1234}", "CLAVETONIX Scan Button Utility 2.0");
  EXPECT_EQ(ruddle::AddUsbPrinter(), 1);
  EXPECT_TRUE(ProbeLog().empty());
  // The USB id is stamped each time.
  HKEY key{};
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ruddle::kPrinterKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "PIDVID", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(AddPrinter, TheUtilityNameMustLeadTheDisplayName) {
  Prepare(0x0409);
  // The first name has the word but not in front, and the second lacks its last letter; neither
  // may count.
  Uninstall("A", "The Clavetonix utility");
  Uninstall("B", "Clavetoni");
  EXPECT_FALSE(ruddle::IsScanUtilityInstalled());
  Uninstall("C", "clavetonix");
  EXPECT_TRUE(ruddle::IsScanUtilityInstalled());
}

TEST_F(AddPrinter, TheUtilitySetupOnTheCdStartsInItsFolder) {
  Prepare(0x0409);
  AddQueue();
  EXPECT_GT(ruddle::AddUsbPrinter(), 31);
  auto log = ProbeLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "\"D:\\C_Lavet\\setup.exe\"|D:\\C_Lavet");
}

TEST_F(AddPrinter, TheUtilitySetupOfTheSourceListIsProbedAndTheProbeDeleted) {
  Prepare(0x0409);
  AddQueue();
  InstallProbe("C:\\PKG\\C_Lavet\\setup.exe");
  // The CD holds the same setup, so the log shows that the list goes before the CD. The trailing
  // backslash given here must not turn up doubled in the command line.
  ASSERT_TRUE(SetupAddToSourceListA(SRCLIST_SYSTEM, "C:\\PKG\\"));
  EXPECT_GT(ruddle::AddUsbPrinter(), 31);
  auto log = ProbeLog(1);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "\"C:\\PKG\\C_Lavet\\setup.exe\"|C:\\PKG\\C_Lavet");
  EXPECT_FALSE(Get(windows_ + "\\setup.exe"));
}

TEST_F(AddPrinter, ACancelledPromptIsTheResultAndStartsNothing) {
  // Prepare is not called, so no medium is inserted and the search runs through to the disk
  // prompt. Its answer has to be queued before the call that shows it.
  Configure(WindowsVersion::Windows2000, 0x0409);
  platform::DialogAction cancel;
  cancel.caption = u"MFP Installer";
  cancel.control = IDCANCEL;
  platform::QueueDialogAction(cancel);
  EXPECT_EQ(ruddle::AddUsbPrinter(), static_cast<int>(DPROMPT_CANCEL));
  // With the queue in place the next call goes on to the utility's setup, whose prompt has another
  // caption.
  AddQueue();
  cancel.caption = u"Clavetonix Installer";
  platform::QueueDialogAction(cancel);
  EXPECT_EQ(ruddle::AddUsbPrinter(), static_cast<int>(DPROMPT_CANCEL));
  EXPECT_TRUE(ProbeLog().empty());
}

TEST_F(AddPrinter, TheLibraryExportsBothEntriesAndStartsCom) {
  Prepare(0x0409);
  AddQueue();
  Uninstall("X", "Clavetonix");
  // The library is loaded by its bare name, so it has to lie in a folder that LoadLibraryA
  // searches, such as the Windows folder.
  machine_.Install(testing::BinDir() / "Ruddle.dll", windows_ + "\\Ruddle.dll");
  HMODULE module = LoadLibraryA("Ruddle.dll");
  ASSERT_TRUE(module);
  auto add = reinterpret_cast<PFN_RundllEntry>(GetProcAddress(module, "MFPAddUsbPrinter"));
  auto copy = reinterpret_cast<PFN_RundllEntry>(GetProcAddress(module, "CopyMFPFiles"));
  ASSERT_TRUE(add && copy);
  // The utility counts as installed, so the exported entry takes the short way out with 1.
  EXPECT_EQ(add(HWND{}, HINSTANCE{}, nullptr, SW_SHOWNORMAL), 1);
  FreeLibrary(module);
}

}  // namespace
}  // namespace mfp::setup_test
