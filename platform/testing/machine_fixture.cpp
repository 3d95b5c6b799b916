/*
 * Creates a throwaway machine root under /tmp, makes it the root of the process and deletes it on
 * destruction. The file helpers first turn a Windows path into a host path through Host, then use
 * ordinary file streams and copies. Two free functions find the built programs and register a
 * printer driver with the spooler.
 */
#include "platform/testing/machine_fixture.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/spooler/winspool.h"

namespace mfp::testing {

MachineRoot::MachineRoot(platform::Flavour flavour) {
  char pattern[] = "/tmp/mfp-test-XXXXXX";
  const char* made = ::mkdtemp(pattern);
  if (!made) throw std::runtime_error("cannot make a temporary machine root");
  root_ = std::filesystem::path(made) / "root";
  std::string error;
  if (!platform::CreateMachineRoot(root_, platform::DefaultSettings(flavour), &error)) {
    throw std::runtime_error(error);
  }
  platform::SetMachineRoot(root_);
}

MachineRoot::~MachineRoot() {
  std::error_code ec;
  // The root is a subfolder of the mkdtemp folder, so removing its parent takes both. The error
  // code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_.parent_path(), ec);
}

std::filesystem::path MachineRoot::Host(std::string_view windowsPath) const {
  auto host = platform::HostPath(windowsPath);
  if (!host) throw std::runtime_error("bad Windows path: " + std::string(windowsPath));
  return *host;
}

void MachineRoot::WriteFile(std::string_view windowsPath, std::string_view bytes) const {
  std::ofstream out(Host(windowsPath), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Also catches a failed open, since writing to such a stream leaves it failed.
  if (!out) throw std::runtime_error("cannot write " + std::string(windowsPath));
}

// A file that cannot be opened reads as an empty string.
std::string MachineRoot::ReadFile(std::string_view windowsPath) const {
  std::ifstream in(Host(windowsPath), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void MachineRoot::Install(const std::filesystem::path& built, std::string_view windowsPath) const {
  auto target = Host(windowsPath);
  std::filesystem::create_directories(target.parent_path());
  std::filesystem::copy_file(built, target, std::filesystem::copy_options::overwrite_existing);
}

std::filesystem::path BinDir() {
#ifdef MFP_BIN_DIR
  return MFP_BIN_DIR;
#else
  char buf[4096];
  // readlink adds no terminator, so one byte is kept back for it.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  return std::filesystem::path(buf).parent_path();
#endif
}

bool AddVersion3PrinterDriver(const std::string& name, const std::string& file) {
  // The record takes non-const pointers, so these copies supply writable buffers that last through
  // the call.
  std::string driver = name, environment = "Windows NT x86", files = file;
  DRIVER_INFO_3A record{};
  record.cVersion = 3;
  record.pName = driver.data();
  record.pEnvironment = environment.data();
  record.pDriverPath = record.pDataFile = record.pConfigFile = files.data();
  return AddPrinterDriverA(nullptr, 3, reinterpret_cast<LPBYTE>(&record)) != FALSE;
}

}  // namespace mfp::testing
