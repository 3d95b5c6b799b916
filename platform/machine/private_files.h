// Folders, files and sockets of a machine root belong to the user who owns
// the root: whatever the platform or a program of the machine makes there
// gives the group and others nothing, whatever the process's umask (data
// files and sockets 0600, folders 0700, the programs and libraries that run
// from the root 0700). Files a program writes for its user outside the root
// (printed sheets, scans, copies of jobs) keep the user's own umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

inline constexpr mode_t kPrivateFileMode = 0600;
inline constexpr mode_t kPrivateFolderMode = 0700;
inline constexpr mode_t kPrivateProgramMode = 0700;

// Makes `folder` and the missing folders above it, each 0700 (folders that
// exist keep their modes). False with the error when one cannot be made.
MFP_PLATFORM_API bool MakePrivateFolders(const std::filesystem::path& folder, std::error_code* ec = nullptr);

// open(2): a file that O_CREAT among `flags` makes gets exactly `mode`; one
// that exists keeps its own. *created tells which. -1 with errno set.
MFP_PLATFORM_API int OpenPrivateFile(const std::filesystem::path& file, int flags, mode_t mode = kPrivateFileMode,
                                     bool* created = nullptr);

// `bytes` as the whole of `file`, which is made when missing; its folder
// must exist. The file gets exactly `mode`.
MFP_PLATFORM_API bool WritePrivateFile(const std::filesystem::path& file, std::string_view bytes,
                                       mode_t mode = kPrivateFileMode, std::error_code* ec = nullptr);

// `bytes` at the end of `file` (a log), which is made (0600) when missing.
MFP_PLATFORM_API bool AppendPrivateFile(const std::filesystem::path& file, std::string_view bytes);

// Copies `from` over `to` (made when missing; its folder must exist), which
// gets exactly `mode`.
MFP_PLATFORM_API bool CopyPrivateFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode,
                                      std::error_code* ec = nullptr);

// A program's temporary file, removed when the object goes (the program is
// done with it).
class TemporaryFile {
 public:
  explicit TemporaryFile(std::filesystem::path file) : file_(std::move(file)) {}
  ~TemporaryFile() {
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::filesystem::path& path() const { return file_; }

 private:
  std::filesystem::path file_;
};

}  // namespace mfp::platform
