// Machines for the installer's tests: a version, a language and CD-ROM
// drives of the test's choosing, files written and read through the
// platform (so names meet without regard to case), and the log of the
// probe program that stands in for the programs the installer starts.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/machine/control.h"
#include "platform/testing/machine_fixture.h"

namespace mfp::setup_test {

class InstallTest : public ::testing::Test {
 protected:
  // Rewrites machine.ini for the version, language and CD drives and
  // moves onto it.
  void Configure(platform::WindowsVersion version, LANGID language, const std::u16string& cdDrives = u"D");

  // A file of the Windows tree, its folders made as needed.
  void Put(const std::string& windowsPath, const std::string& bytes);
  std::optional<std::string> Get(const std::string& windowsPath);
  // Inserts a medium into a CD drive (an empty one; Put fills it).
  void InsertMedium(char16_t drive);
  // Installs the probe program under a Windows path.
  void InstallProbe(const std::string& windowsPath);
  // The probe's log lines ("<command line>|<current folder>"), waiting
  // (for a program started without a wait) until there are `count`.
  std::vector<std::string> ProbeLog(std::size_t count = 0);

  std::string windows_;  // W
  std::string system_;   // Y

  testing::MachineRoot machine_;
};

}  // namespace mfp::setup_test
