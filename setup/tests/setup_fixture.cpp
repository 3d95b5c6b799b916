/*
 * Builds a machine of a test's choosing and moves file bytes in and out of it by Windows path.
 * Configure writes the settings to the machine root and switches to it before it asks for the
 * Windows and system folders. Put, Get and InstallProbe then work through Windows paths, while
 * InsertMedium makes a host folder directly under the root. ProbeLog polls with Get, because a
 * started program writes its log in its own time.
 */
#include "setup/tests/setup_fixture.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "platform/kernel/kernel.h"

namespace mfp::setup_test {

void InstallTest::Configure(platform::WindowsVersion version, LANGID language, const std::u16string& cdDrives) {
  auto settings = platform::DefaultSettings(platform::FlavourOf(version));
  settings.version = version;
  settings.language = language;
  settings.cdDrives = cdDrives;
  std::string error;
  ASSERT_TRUE(platform::CreateMachineRoot(machine_.root(), settings, &error)) << error;
  platform::SetMachineRoot(machine_.root());
  char buffer[MAX_PATH] = {};
  windows_.assign(buffer, GetWindowsDirectoryA(buffer, MAX_PATH));
  system_.assign(buffer, GetSystemDirectoryA(buffer, MAX_PATH));
}

void InstallTest::Put(const std::string& windowsPath, const std::string& bytes) {
  // The search starts at index 3, past "C:\", so no call is made for the drive itself:
  // "C:\A\B\f.ini" makes "C:\A", then "C:\A\B". A folder that already exists only makes the call
  // fail, which is ignored.
  for (std::size_t at = windowsPath.find('\\', 3); at != std::string::npos; at = windowsPath.find('\\', at + 1)) {
    CreateDirectoryA(windowsPath.substr(0, at).c_str(), nullptr);
  }
  HANDLE h = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << windowsPath;
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr));
  CloseHandle(h);
}

std::optional<std::string> InstallTest::Get(const std::string& windowsPath) {
  std::string bytes, error;
  // Any result but kRead becomes nullopt, so a missing file and a failed read look alike to the
  // test.
  if (platform::ReadWholeMachineFile(windowsPath, 1 << 20, &bytes, &error) != platform::FileRead::kRead) {
    return std::nullopt;
  }
  return bytes;
}

void InstallTest::InsertMedium(char16_t drive) {
  // Maps the upper-case letter to a lower-case folder: u'D' gives "d".
  std::filesystem::create_directories(machine_.root() / std::string(1, static_cast<char>(drive - u'A' + 'a')));
}

void InstallTest::InstallProbe(const std::string& windowsPath) {
  for (std::size_t at = windowsPath.find('\\', 3); at != std::string::npos; at = windowsPath.find('\\', at + 1)) {
    CreateDirectoryA(windowsPath.substr(0, at).c_str(), nullptr);
  }
  machine_.Install(testing::BinDir() / "ruddle_probe", windowsPath);
}

std::vector<std::string> InstallTest::ProbeLog(std::size_t count) {
  // A started program is real work of another process; its log is looked
  // for at the real pace, for at most half a minute.
  std::vector<std::string> lines;
  // Each round rereads the whole log, hence the clear. A count of 0 returns after the first look,
  // and a timeout returns the lines found so far, so callers check the size.
  for (int i = 0; i < 6000; ++i) {
    lines.clear();
    if (auto log = Get("C:\\probe.log")) {
      std::istringstream in(*log);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
    }
    if (lines.size() >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return lines;
}

}  // namespace mfp::setup_test
