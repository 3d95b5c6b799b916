// Services of the machine: processes of their own (the kernel host, the
// spooler), one per machine root, started on demand by their first
// caller and reached through a Unix socket under the machine root
// (<root>/services/<name>.sock).
//
// Messages are frames: a 32-bit little-endian length, then a 32-bit type, a
// 32-bit request id and the body. A client's Call waits for the reply with
// the same id, on the platform clock and as a wait for another process; a
// service that dies ends every call in flight with an error at once. A
// thread that waits through the channel reads the socket itself, so that
// its reply wakes it without a hand-over between threads.
//
// The socket is its owner's alone (0600 in a 0700 folder), and a service
// serves only the user who owns the machine root: a peer of another user
// (SO_PEERCRED) is told so and disconnected. A reply can hand the caller an
// open file (SCM_RIGHTS), so that a service never writes a file at a path a
// caller names: the caller writes it with its own rights.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/wintypes.h"

namespace mfp::platform {

class Waitable;  // platform/kernel/waits.h

// An open file descriptor, closed with the object.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct Frame {
  std::uint32_t type = 0;
  std::uint32_t id = 0;
  std::string body;
};

// Little-endian body writer and a reader that checks every length.
class FrameWriter {
 public:
  FrameWriter& U8(std::uint8_t v);
  FrameWriter& U16(std::uint16_t v);
  FrameWriter& U32(std::uint32_t v);
  FrameWriter& U64(std::uint64_t v);
  FrameWriter& Bytes(const void* data, std::size_t n);  // length first
  FrameWriter& Text(std::string_view s) { return Bytes(s.data(), s.size()); }
  FrameWriter& Text16(std::u16string_view s);  // a 32-bit count, then UTF-16LE
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class FrameReader {
 public:
  explicit FrameReader(std::string_view body) : in_(body) {}
  bool U8(std::uint8_t* v);
  bool U16(std::uint16_t* v);
  bool U32(std::uint32_t* v);
  bool U64(std::uint64_t* v);
  bool Bytes(std::string* out, std::size_t limit = 64u << 20);
  // The same bytes in place: valid while the body read is.
  bool View(std::string_view* out, std::size_t limit = 64u << 20);
  bool Text16(std::u16string* out, std::size_t limit = 32u << 20);  // limit in characters
  bool done() const { return at_ == in_.size(); }

 private:
  bool Take(void* out, std::size_t n);
  std::string_view in_;
  std::size_t at_ = 0;
};

// A frame on the wire: the 32-bit length of what follows it (type, id and
// body), the type, the id; a body is at most kMaxFrameBody bytes.
inline constexpr std::size_t kFrameHeader = 12;
inline constexpr std::size_t kMaxFrameBody = 64u << 20;

// Frame types the service layer itself answers.
inline constexpr std::uint32_t kFramePing = 0xFFFF0001;  // reply: the service's pid
inline constexpr std::uint32_t kFrameStop = 0xFFFF0002;  // reply, then the service ends
inline constexpr std::uint32_t kFrameError = 0xFFFF0003; // reply to a frame the service cannot read
inline constexpr std::uint32_t kFrameRefused = 0xFFFF0004;  // to a peer of another user, before it is disconnected

MFP_PLATFORM_API std::filesystem::path ServiceSocketPath(std::string_view name);

// The client end of a connection to a service.
class MFP_PLATFORM_API ServiceChannel {
 public:
  // Connects, starting the service when it does not answer. Null with a
  // message when it cannot be reached.
  static std::shared_ptr<ServiceChannel> Connect(std::string_view name, bool start, std::string* error);
  virtual ~ServiceChannel() = default;

  // A request and its reply; nullopt when the service died or did not
  // answer within the time-out (platform clock).
  virtual std::optional<Frame> Call(Frame request, DWORD timeoutMs = 30000) = 0;
  // A frame without a wait; its replies go to the handler.
  virtual bool Send(const Frame& frame) = 0;
  // The same with `tail` after the body (sent from where it lies: a large
  // block of data is not copied into the frame first).
  virtual bool SendWithTail(const Frame& frame, std::string_view tail) = 0;
  // WaitForMultipleObjects on platform objects that frames of this channel
  // signal (through the handler), the waiting thread reading the frames
  // itself: the reply it waits for wakes it straight from the socket.
  virtual DWORD Wait(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) = 0;
  // Frames nobody waits for (notifications, replies to Send), on the
  // channel's reader thread; and the end of the connection.
  virtual void SetHandler(std::function<void(Frame)> onFrame, std::function<void()> onClosed) = 0;
  // How many replies to frames sent with Send the handler still expects
  // (+1 as a request goes out, -1 as its last reply came): while any are
  // due, a thread that stops waiting through the channel leaves the socket
  // to the background reader at once, for a thread that waits otherwise.
  virtual void Expect(int delta) = 0;
  // Until Unbind, a wait for `object` (an event that a reply of this channel
  // will set) through WaitForSingleObject or WaitForMultipleObjects waits
  // through the channel, as Wait does. The object's engine lock is taken.
  virtual void Bind(Waitable* object) = 0;
  virtual void Unbind(Waitable* object) = 0;
  virtual bool alive() const = 0;
  virtual std::uint32_t NextId() = 0;
  // The oldest file the service handed over on this channel and nobody took
  // yet (a reply says that it carries one); empty when there is none.
  virtual UniqueFd TakeFile() = 0;
};

// The service end: accepts connections and hands their frames to a handler.
class MFP_PLATFORM_API ServiceConnection {
 public:
  virtual ~ServiceConnection() = default;
  virtual bool Send(const Frame& frame) = 0;
  // The frame with an open file for the caller (a duplicate of `file`).
  virtual bool SendWithFile(const Frame& frame, int file) = 0;
  virtual int id() const = 0;
};

struct ServiceHandler {
  std::function<void(const std::shared_ptr<ServiceConnection>&, Frame)> onFrame;
  std::function<void(const std::shared_ptr<ServiceConnection>&)> onClosed;
  // Once the socket is this service's, before the first caller is taken: a
  // service that starts twice runs it only in the one that serves.
  std::function<void()> onListening;
  // When the service ends because its socket path no longer names its
  // socket (its machine root or socket file went): nobody can reach it any
  // more, so whatever it still does is for no one.
  std::function<void()> onSocketLost;
};

// Listens on the service's socket under the machine root and serves the
// owner of the machine root until a stop frame arrives (or Stop is called);
// false with a message when the socket cannot be made (another instance
// runs).
MFP_PLATFORM_API bool ServeService(std::string_view name, ServiceHandler handler, std::string* error);

struct ServiceInfo {
  std::string name;
  std::string program;
  bool running = false;
  std::uint32_t pid = 0;
  std::filesystem::path socket;
};
// The services this platform knows, with their state in this machine root.
MFP_PLATFORM_API std::vector<ServiceInfo> Services();
MFP_PLATFORM_API bool StartService(std::string_view name, std::string* error);
// Asks the service to end and waits until its socket is gone.
MFP_PLATFORM_API bool StopService(std::string_view name, std::string* error);

}  // namespace mfp::platform
