/*
 * Makes folders and opens, writes, appends, copies and reads files that have to belong to the user
 * running the process. The writers and the piecewise reader get their descriptor from
 * OpenPrivateFile, which checks the opened file itself before anything is read, cut or written. A
 * failing system call leaves its reason in errno, from which Failed fills the caller's error_code,
 * so cleanup in between has to keep errno.
 */
#include "platform/machine/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/machine/control.h"

namespace mfp::platform {
namespace {

// The default argument is read at each call, so Failed(ec) has to come before anything else can
// change errno.
bool Failed(std::error_code* ec, int error = errno) {
  if (ec) *ec = std::error_code(error, std::generic_category());
  return false;
}

// write may take only part of the data: of 100 bytes, 60 may go first, and the loop then offers
// the last 40. A result of 0 counts as failure, or the loop could spin.
bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n) {
    const ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Closes `fd`; false (errno kept) when the close or `ok` failed.
bool CloseChecked(int fd, bool ok) {
  const int error = errno;
  const bool closed = ::close(fd) == 0;
  if (!ok) errno = error;
  return ok && closed;
}

}  // namespace

bool MakePrivateFolders(const std::filesystem::path& folder, std::error_code* ec) {
  if (ec) ec->clear();
  // The missing folders, the deepest first.
  std::vector<std::filesystem::path> missing;
  // Climbs until a folder exists: for /a/b/c with only /a there, `missing` becomes /a/b/c, /a/b,
  // and the second loop makes them in reverse. A relative path ends with an empty parent.
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return Failed(ec, ENOTDIR);
      break;
    }
    if (errno != ENOENT) return Failed(ec);
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), kPrivateFolderMode) == 0) {
      ::chmod(it->c_str(), kPrivateFolderMode);  // a umask that takes the owner's bits too
    } else if (errno != EEXIST) {
      return Failed(ec);
    }
  }
  return true;
}

namespace {

// The descriptor when it is a regular file of this user's; else it is
// closed and -1 with EPERM. The descriptor blocks again unless the caller
// asked otherwise.
int OwnRegularFile(int fd, int flags) {
  struct stat st {};
  // Asked of the descriptor, not the path, so a name exchanged after the open cannot change the
  // answer.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    errno = EPERM;
    return -1;
  }
  if (!(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenPrivateFile(const std::filesystem::path& file, int flags, mode_t mode, bool* created) {
  if (created) *created = false;
  // A file that is there is truncated only once it is known to be this
  // user's own.
  const int asked = (flags & ~O_TRUNC) | O_NOFOLLOW | O_NONBLOCK;
  auto found = [&](int fd) {
    fd = OwnRegularFile(fd, flags);
    if (fd >= 0 && (flags & O_TRUNC) && ::ftruncate(fd, 0) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  };
  if (!(flags & O_CREAT)) {
    const int fd = ::open(file.c_str(), asked);
    return fd < 0 ? -1 : found(fd);
  }
  // Made here (O_EXCL), or found: only a file this call made takes the mode.
  for (int attempt = 0; attempt < 8; ++attempt) {
    // O_EXCL tells a new file from a found one; the fchmod then restores bits of `mode` that the
    // umask took away.
    int fd = ::open(file.c_str(), asked | O_EXCL, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      if (created) *created = true;
      return OwnRegularFile(fd, flags);
    }
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
    fd = ::open(file.c_str(), asked & ~O_CREAT);
    if (fd >= 0) return found(fd);
    if (errno != ENOENT) return -1;
    // Removed between the two opens: made anew.
  }
  return -1;
}

std::string PrivateFileError(int error) {
  if (error == ELOOP) return "a symbolic link, not followed";
  if (error == EPERM) return "not a file of yours, not opened";
  std::string text = std::strerror(error);
  // "No space left on device" ends a line as "no space ..."; "I/O error" stays.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

bool InMachineRoot(const std::filesystem::path& path) {
  std::error_code ec;
  // Normalised by text alone: with the root /m, /m/a/../../x becomes /x and lies outside. Links
  // are not resolved.
  const std::filesystem::path at = std::filesystem::absolute(path, ec).lexically_normal();
  const std::filesystem::path root = MachineRoot().lexically_normal();
  if (ec || root.empty()) return false;
  auto a = at.begin();
  // Whole names are compared, so /data/m2 is not taken to lie in /data/m; the root itself counts
  // as inside.
  for (auto r = root.begin(); r != root.end(); ++r, ++a) {
    if (r->empty()) continue;  // the root's trailing separator
    if (a == at.end() || *a != *r) return false;
  }
  return true;
}

bool WritePrivateFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::error_code* ec) {
  if (ec) ec->clear();
  const int fd = OpenPrivateFile(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Failed(ec);
  // A file that existed kept its old mode in OpenPrivateFile, so the mode is set here, before the
  // first byte goes in.
  const bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes.data(), bytes.size());
  return CloseChecked(fd, ok) || Failed(ec);
}

bool AppendPrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  const int fd = OpenPrivateFile(file, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC);
  return fd >= 0 && CloseChecked(fd, WriteAll(fd, bytes.data(), bytes.size()));
}

bool CopyPrivateFile(const std::filesystem::path& from, const std::filesystem::path& to, mode_t mode,
                     std::error_code* ec) {
  if (ec) ec->clear();
  // Opened before the target, whose own open empties it: a missing source leaves the target as it
  // was.
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Failed(ec);
  const int out = OpenPrivateFile(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (out < 0) {
    const int error = errno;
    ::close(in);
    return Failed(ec, error);
  }
  bool ok = ::fchmod(out, mode) == 0;
  std::vector<char> buffer(1 << 16);
  while (ok) {
    const ssize_t r = ::read(in, buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    ok = WriteAll(out, buffer.data(), static_cast<std::size_t>(r));
  }
  ::close(in);
  return CloseChecked(out, ok) || Failed(ec);
}

// fd_ is declared before error_ and so initialised first; errno is still that of the open.
PrivateFileReader::PrivateFileReader(const std::filesystem::path& file)
    : fd_(OpenPrivateFile(file, O_RDONLY | O_CLOEXEC)), error_(fd_ < 0 ? errno : 0) {}

PrivateFileReader::~PrivateFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PrivateFileReader::Read(void* into, std::size_t size) {
  // An error stays: later calls return 0 without reading. A size of 0 returns early too, or it
  // would look like the end of the file.
  if (fd_ < 0 || error_ || size == 0) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, into, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) ended_ = true;
    else error_ = errno;
    return 0;
  }
}

}  // namespace mfp::platform
