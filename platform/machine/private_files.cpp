#include "platform/machine/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace mfp::platform {
namespace {

bool Failed(std::error_code* ec, int error = errno) {
  if (ec) *ec = std::error_code(error, std::generic_category());
  return false;
}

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

int OpenPrivateFile(const std::filesystem::path& file, int flags, mode_t mode, bool* created) {
  if (created) *created = false;
  if (!(flags & O_CREAT)) return ::open(file.c_str(), flags);
  // Made here (O_EXCL), or found: only a file this call made takes the mode.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(file.c_str(), flags | O_EXCL, mode);
    if (fd >= 0) {
      ::fchmod(fd, mode);
      if (created) *created = true;
      return fd;
    }
    if (errno != EEXIST || (flags & O_EXCL)) return -1;
    fd = ::open(file.c_str(), flags & ~O_CREAT);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two opens: made anew.
  }
  return -1;
}

bool WritePrivateFile(const std::filesystem::path& file, std::string_view bytes, mode_t mode, std::error_code* ec) {
  if (ec) ec->clear();
  const int fd = OpenPrivateFile(file, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return Failed(ec);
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

}  // namespace mfp::platform
