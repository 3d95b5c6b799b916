// Endpoints of processes: framed messages between the processes of one
// machine where each process serves the others on a socket of its own
// (the desktop: every process with windows), beside the machine's services
// (channel.h), which are one process each. An endpoint is a Unix stream
// socket under the machine root, <root>/<scope>/<name>.sock, made readable
// and writable by this user only; its process removes it when it ends, and
// endpoints of processes that died are removed by the next one to bind in
// the scope. Frames are the services' frames (channel.h: length, type, id,
// body, read with every length checked). Waits run on the platform clock as
// waits for another process; every peer is checked to run as this user
// and, when a caller names one, to be that process (SO_PEERCRED).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"
#include "platform/service/channel.h"

namespace mfp::platform {
class Waitable;
}

namespace mfp::platform::endpoint {

// The socket of `name` among the endpoints of `scope` (e.g. "desktop") in
// this machine root.
std::filesystem::path Address(std::string_view scope, std::string_view name);

class Connection {
 public:
  explicit Connection(int fd, pid_t peer);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects at once (the socket is there, or its process is gone). The
  // peer must run as this user and, when `process` is given, be it.
  static std::unique_ptr<Connection> Connect(const std::filesystem::path& address, std::optional<pid_t> process,
                                             DWORD* error);

  // Writes a whole frame by the deadline (a platform tick); false when the
  // peer is gone or does not take it in time.
  bool Send(const Frame& frame, std::uint64_t deadline);
  // The same, telling a peer that took nothing of the frame by the deadline
  // (Full: the connection is as good as before) from one that is gone or
  // took a part of it (Broken: the connection cannot carry frames any more).
  enum class Sent { Whole, Full, Broken };
  Sent Put(const Frame& frame, std::uint64_t deadline);

  enum class Status { Frame, Timeout, Closed, Bad };
  // The next frame. While it waits, `also` (a waitable of this process)
  // may wake it: then `onAlso` runs and the wait goes on.
  Status Receive(Frame* frame, std::uint64_t deadline, Waitable* also = nullptr,
                 const std::function<void()>& onAlso = {});
  // Reads what has arrived without waiting; complete frames go to `frames`.
  Status Pump(std::vector<Frame>* frames);

  int fd() const { return fd_; }
  pid_t peer() const { return peer_; }
  // Frames that arrived for someone else (replies by request id).
  std::map<std::uint32_t, Frame>& stash() { return stash_; }

 private:
  bool TakeFrame(Frame* frame, Status* status);
  int fd_;
  pid_t peer_;
  std::string inbox_;
  std::mutex writeLock_;
  std::map<std::uint32_t, Frame> stash_;
};

class Listener {
 public:
  ~Listener();  // the socket file goes with it
  // Binds the endpoint; a socket file left there by a process that died is
  // replaced, a live one refuses (ERROR_ALREADY_EXISTS).
  static std::unique_ptr<Listener> Bind(const std::filesystem::path& address, DWORD* error);
  // A waiting connection, without blocking; null when there is none or the
  // peer is not this user's.
  std::unique_ptr<Connection> Accept();
  int fd() const { return fd_; }

 private:
  Listener(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  int fd_;
  std::filesystem::path path_;
};

// Removes the endpoints of `scope` whose names `alive` no longer accepts
// (their processes died without removing them).
void RemoveStale(std::string_view scope, const std::function<bool(std::string_view name)>& alive);

}  // namespace mfp::platform::endpoint
