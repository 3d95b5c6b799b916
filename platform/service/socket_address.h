// The address of a Unix socket file, whatever the length of its path. A
// path that fits sun_path is used as it is; a longer one (a machine root
// deep in the user's folders) is reached through the folder that holds the
// socket: the folder is opened for the call and named through
// /proc/self/fd, so that bind and connect see a short path to the same
// file, without a change of the working folder or a link somewhere else.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>

#include "platform/service/channel.h"

namespace mfp::platform {

class SocketAddress {
 public:
  // False with errno set: the folder cannot be opened, or the socket's own
  // name is too long even so.
  bool Set(const std::filesystem::path& file);
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&addr_); }
  socklen_t size() const { return length_; }

 private:
  sockaddr_un addr_{};
  socklen_t length_ = 0;
  UniqueFd folder_;  // held until the address is no longer used
};

}  // namespace mfp::platform
