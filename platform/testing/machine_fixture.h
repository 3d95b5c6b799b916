// A fresh machine root for each test: a temporary folder with the Windows
// tree of the chosen flavour, removed afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/machine/control.h"

namespace mfp::testing {

class MachineRoot {
 public:
  explicit MachineRoot(platform::Flavour flavour = platform::Flavour::Windows2000);
  ~MachineRoot();
  MachineRoot(const MachineRoot&) = delete;
  MachineRoot& operator=(const MachineRoot&) = delete;

  const std::filesystem::path& root() const { return root_; }
  // Host path of a Windows path under this root.
  std::filesystem::path Host(std::string_view windowsPath) const;
  // Writes a file of the Windows tree (its folder must exist).
  void WriteFile(std::string_view windowsPath, std::string_view bytes) const;
  std::string ReadFile(std::string_view windowsPath) const;
  // Copies a built deliverable into the tree under a Windows path.
  void Install(const std::filesystem::path& built, std::string_view windowsPath) const;

 private:
  std::filesystem::path root_;
};

// A test fixture that owns one MachineRoot.
class MachineTest : public ::testing::Test {
 protected:
  MachineRoot machine_;
};

// The folder that holds the built deliverables and test programs.
std::filesystem::path BinDir();

// Adds a Windows 2000 printer driver as the driver package's installer adds
// one (AddPrinterDriver, level 3, version 3), `file` being its driver, data
// and configuration file. False when the spooler refuses it.
bool AddVersion3PrinterDriver(const std::string& name, const std::string& file);

}  // namespace mfp::testing
