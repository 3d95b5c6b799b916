/*
 * Builds a Unix socket address from a file path, holding open the folder that a shortened path
 * runs through, so bind or connect must be called while the object lives and before another Set.
 */
#include "platform/service/socket_address.h"

#include <fcntl.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace mfp::platform {

bool SocketAddress::Set(const std::filesystem::path& file) {
  folder_.Reset();
  std::string path = file.native();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  // Equal size is already too long, as the closing zero needs a byte: of 108 bytes, a path may use
  // 107.
  if (path.size() >= sizeof addr_.sun_path) {
    const std::filesystem::path parent = file.parent_path().empty() ? "." : file.parent_path();
    folder_.Reset(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!folder_) return false;
    path = "/proc/self/fd/" + std::to_string(folder_.get()) + "/" + file.filename().native();
    if (path.size() >= sizeof addr_.sun_path) {
      folder_.Reset();
      errno = ENAMETOOLONG;
      return false;
    }
  }
  std::memset(&addr_, 0, sizeof addr_);
  addr_.sun_family = AF_UNIX;
  std::memcpy(addr_.sun_path, path.data(), path.size());
  length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
  return true;
}

}  // namespace mfp::platform
