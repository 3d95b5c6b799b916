// Folders, files and sockets of a machine root belong to the user who owns
// the root: whatever the platform or a program of the machine makes there
// gives the group and others nothing, whatever the process's umask (data
// files and sockets 0600, folders 0700, the programs and libraries that run
// from the root 0700). Files a program writes for its user outside the root
// (printed sheets, scans, copies of jobs) keep the user's own umask.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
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

// Makes a folder of this user's own 0700, whatever it was; false with the
// reason (ending a line: "it belongs to another user (alice, uid 1001)")
// when it is not this user's or cannot be changed. A final link is
// followed (the caller has checked whose it is).
MFP_PLATFORM_API bool MakeFolderPrivate(const std::filesystem::path& folder, std::string* why);

// open(2) of a file of the machine root: a file that O_CREAT among `flags`
// makes gets exactly `mode`; one that exists keeps its own. *created tells
// which. A final symbolic link is never followed (ELOOP), and a file that
// another user owns, or one that is no regular file, is never opened
// (EPERM; a FIFO planted in its place does not block the open either): so
// nothing planted in the root leads a program of the machine to a file
// elsewhere. -1 with errno set.
MFP_PLATFORM_API int OpenPrivateFile(const std::filesystem::path& file, int flags, mode_t mode = kPrivateFileMode,
                                     bool* created = nullptr);
// Why OpenPrivateFile (or a writer over it) failed with `error`, as a line
// ends it: "a symbolic link, not followed", "not a file of yours, not
// opened", else the error's own text ("no space left on device").
MFP_PLATFORM_API std::string PrivateFileError(int error);
// Whether `path` lies in the machine root (by its name, as given).
MFP_PLATFORM_API bool InMachineRoot(const std::filesystem::path& path);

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

// A file of the machine root read piece by piece, opened as OpenPrivateFile
// opens it (no final link followed, the owner's own regular file only).
class MFP_PLATFORM_API PrivateFileReader {
 public:
  explicit PrivateFileReader(const std::filesystem::path& file);
  ~PrivateFileReader();
  PrivateFileReader(const PrivateFileReader&) = delete;
  PrivateFileReader& operator=(const PrivateFileReader&) = delete;

  // Whether the file is open; else error() is why (an errno value).
  bool is_open() const { return fd_ >= 0; }
  int error() const { return error_; }
  // Up to `size` bytes into `into`: how many were read, 0 at the end or
  // after a read error (error() then tells it).
  std::size_t Read(void* into, std::size_t size);
  // Whether the end was reached without a read error.
  bool ended() const { return ended_; }

 private:
  int fd_ = -1;
  int error_ = 0;
  bool ended_ = false;
};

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
