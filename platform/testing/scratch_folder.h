// A new folder for what a test, benchmark or fuzz target makes and throws
// away (a machine root, files it writes): on the memory file system when
// it has room, where writes and syncs cost no disk, else in /tmp.
#pragma once

#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace mfp::testing {

// "<base>/<stem>-XXXXXX" made; empty when it cannot be made.
inline std::filesystem::path MakeScratchFolder(const std::string& stem) {
  constexpr std::uint64_t kRoomNeeded = std::uint64_t{1} << 30;
  std::string base = "/tmp";
  struct statvfs fs {};
  if (::access("/dev/shm", W_OK) == 0 && ::statvfs("/dev/shm", &fs) == 0 &&
      std::uint64_t{fs.f_bavail} * fs.f_frsize >= kRoomNeeded) {
    base = "/dev/shm";
  }
  std::string pattern = base + "/" + stem + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

}  // namespace mfp::testing
