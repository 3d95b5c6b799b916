// Framed messages between the processes of one machine over Unix stream
// sockets in the abstract namespace (no file to leave behind: a name goes
// with the process that bound it). Waits run on the platform clock as
// waits for another process; peers are checked to run as this user (and,
// when a caller names one, to be that process). A frame is a 32-bit
// little-endian length and that many bytes; readers check every length.
// Any area of the platform that serves other processes can use it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wintypes.h"

namespace mfp::platform {
class Waitable;
}

namespace mfp::platform::ipc {

constexpr std::size_t kMaxFrame = 64u << 20;

// The address of `name` among the sockets of this machine root's
// processes (scope: the area, e.g. "desktop").
std::string Address(std::string_view scope, std::string_view name);

class Connection {
 public:
  explicit Connection(int fd, pid_t peer);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Connects at once (the socket is there, or its process is gone). The
  // peer must run as this user and, when `process` is given, be it.
  static std::unique_ptr<Connection> Connect(const std::string& address, std::optional<pid_t> process, DWORD* error);

  // Writes a whole frame by the deadline (a platform tick); false when the
  // peer is gone or does not take it in time.
  bool Send(std::string_view payload, std::uint64_t deadline);

  enum class Status { Frame, Timeout, Closed, Bad };
  // The next frame. While it waits, `also` (a waitable of this process)
  // may wake it: then `onAlso` runs and the wait goes on.
  Status Receive(std::string* payload, std::uint64_t deadline, Waitable* also = nullptr,
                 const std::function<void()>& onAlso = {});
  // Reads what has arrived without waiting; complete frames go to `frames`.
  Status Pump(std::vector<std::string>* frames);

  int fd() const { return fd_; }
  pid_t peer() const { return peer_; }
  // Frames that arrived for someone else (replies by request id).
  std::map<std::uint32_t, std::string>& stash() { return stash_; }

 private:
  bool TakeFrame(std::string* payload, Status* status);
  int fd_;
  pid_t peer_;
  std::string inbox_;
  std::mutex writeLock_;
  std::map<std::uint32_t, std::string> stash_;
};

class Listener {
 public:
  ~Listener();
  static std::unique_ptr<Listener> Bind(const std::string& address, DWORD* error);
  // A waiting connection, without blocking; null when there is none or the
  // peer is not this user's.
  std::unique_ptr<Connection> Accept();
  int fd() const { return fd_; }

 private:
  explicit Listener(int fd) : fd_(fd) {}
  int fd_;
};

// Little-endian fields of a frame.
class Writer {
 public:
  Writer& U8(std::uint8_t v);
  Writer& U32(std::uint32_t v);
  Writer& U64(std::uint64_t v);
  Writer& I32(std::int32_t v) { return U32(static_cast<std::uint32_t>(v)); }
  Writer& I64(std::int64_t v) { return U64(static_cast<std::uint64_t>(v)); }
  Writer& Bytes(std::string_view bytes);  // a 32-bit length, then the bytes
  Writer& Text(std::u16string_view text);  // a 32-bit count, then UTF-16LE
  const std::string& data() const { return out_; }

 private:
  std::string out_;
};

// Reads fields in order; a field past the end fails the reader, and every
// later field reads as zero or empty.
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  std::uint8_t U8();
  std::uint32_t U32();
  std::uint64_t U64();
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  std::string Bytes(std::size_t limit = kMaxFrame);
  std::u16string Text(std::size_t limit = kMaxFrame / 2);
  bool ok() const { return ok_; }

 private:
  bool Take(std::size_t n, const char** at);
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace mfp::platform::ipc
