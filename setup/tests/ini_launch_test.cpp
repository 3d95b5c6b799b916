// The INI launcher: the INI path from its own command line, and the
// program it starts or the box it shows.
#include <gtest/gtest.h>

#include "platform/kernel/kernel.h"
#include "setup/ini_launch.h"
#include "setup/tests/setup_fixture.h"

namespace mfp::setup_test {
namespace {

TEST(IniPath, FromTheLaunchersCommandLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"\"D:\\SETUP.EXE\"", "D:\\SETUP.ini"},
      {"C:\\exemplar\\run.exe", "C:\\exemplar\\run.ini"},  // only the last "exe"
      {"\"D:\\SETUP.EXE\"   ", "D:\\SETUP.ini"},            // blanks after the quote
      {"D:\\SETUP.EXE  ", "D:\\SETUP.ini"},                 // blanks without a quote
      {"C:\\exe\\go", "C:\\ini\\go"},                       // a folder's "exe" when the name has none
      {"C:\\x\\go", "C:\\x\\go"},                           // no "exe" at all: itself
      {"C:\\x\\SETUP.EXE arg", "C:\\x\\SETUP.ini arg"},     // arguments: no INI is named
      {"ex", "ex"},
      {"", ""},
  };
  for (auto [line, ini] : cases) {
    std::string buffer = line;
    EXPECT_STREQ(setup::IniPathFromCommandLine(buffer.data()), ini) << line;
  }
}

class Launcher : public InstallTest {
 protected:
  void SetUp() override {
    Configure(platform::WindowsVersion::Windows2000, 0x0409);
    InstallProbe("C:\\TOOLS\\probe.exe");
    machine_.Install(testing::BinDir() / "SETUP.EXE", "C:\\CD ROOT\\SETUP.EXE");
  }
  // Runs the launcher from `folder` and returns its exit code.
  DWORD Run(const char* folder) {
    char line[] = "\"C:\\CD ROOT\\SETUP.EXE\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    EXPECT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, folder, &startup, &process));
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return code;
  }
};

TEST_F(Launcher, StartsTheIniCommandLineInItsOwnFolderAndWaitsForIt) {
  Put("C:\\CD ROOT\\SETUP.ini", "[Location]\r\nPath=C:\\TOOLS\\probe.exe one two\r\n");
  CreateDirectoryA("C:\\WORK", nullptr);
  EXPECT_EQ(Run("C:\\WORK"), 0u);
  // Waited for: the log is there as soon as the launcher has ended.
  auto log = ProbeLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "C:\\TOOLS\\probe.exe one two|C:\\WORK");
  EXPECT_TRUE(platform::Transcript().empty());
}

TEST_F(Launcher, AMissingIniOrPathShowsTheBoxAndFails) {
  for (const char* ini : {"", "[Location]\r\nOther=x\r\n"}) {
    if (*ini) Put("C:\\CD ROOT\\SETUP.ini", ini);
    platform::ClearTranscript();
    EXPECT_EQ(Run("C:\\"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) << ini;
    auto transcript = platform::Transcript();
    ASSERT_EQ(transcript.size(), 1u);
    EXPECT_EQ(transcript[0].caption, u"Read ini file fail");
    EXPECT_EQ(transcript[0].text, u"Error2: The system cannot find the file specified.\r\n");
    EXPECT_EQ(transcript[0].flags, MB_SETFOREGROUND | MB_ICONERROR);
  }
}

TEST_F(Launcher, AProgramThatCannotStartShowsTheBoxAndFails) {
  Put("C:\\CD ROOT\\SETUP.ini", "[Location]\r\nPath=C:\\TOOLS\\missing.exe\r\n");
  EXPECT_EQ(Run("C:\\"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  auto transcript = platform::Transcript();
  ASSERT_EQ(transcript.size(), 1u);
  EXPECT_EQ(transcript[0].caption, u"Create process fail");
  EXPECT_EQ(transcript[0].text, u"Error2: The system cannot find the file specified.\r\n");
}

TEST(ReportLastError, ACodeWithoutTextStillFailsAndShowsTheCode) {
  testing::MachineRoot machine;
  SetLastError(0);
  EXPECT_EQ(setup::ReportLastError("Read ini file fail", 2), 2u);
  SetLastError(12345);
  EXPECT_EQ(setup::ReportLastError("Create process fail", 1), 12345u);
  auto transcript = platform::Transcript();
  ASSERT_EQ(transcript.size(), 2u);
  EXPECT_EQ(transcript[0].text, u"Error0: The operation completed successfully.\r\n");
  EXPECT_EQ(transcript[1].text, u"Error12345: ");
}

}  // namespace
}  // namespace mfp::setup_test
