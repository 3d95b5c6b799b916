/*
 * Carries framed messages between processes over non-blocking Unix sockets. Listener binds a
 * socket file and hands out a Connection for an accepted peer; the connecting side gets its own
 * from Connect. Incoming bytes gather in inbox_, from which TakeFrame cuts whole frames for both
 * Receive and Pump. That buffer has no lock, so only one thread at a time may read, while writers
 * take turns through writeLock_. Where a send or a blocking receive cannot go on, WaitFor passes
 * the wait to the platform's wait engine with the caller's deadline.
 */
#include "platform/service/endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/kernel/errors.h"
#include "platform/kernel/waits.h"
#include "platform/machine/machine.h"
#include "platform/machine/private_files.h"
#include "platform/service/socket_address.h"

namespace mfp::platform::endpoint {
namespace {

std::optional<ucred> Credentials(int fd) {
  ucred cred{};
  socklen_t n = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &n) != 0) return std::nullopt;
  return cred;
}

// The socket is readable (or at its end), or writable: polled by the wait
// engine, as a wait for another process.
class SocketReady : public Waitable {
 public:
  SocketReady(int fd, short events, Waitable* also) : Waitable(ObjectKind::Other), fd_(fd), events_(events), also_(also) {}
  bool IsSignaled(DWORD thread) const override {
    if (also_ && also_->IsSignaled(thread)) return true;
    pollfd p{fd_, events_, 0};
    // A hang-up or error counts as ready too, since poll reports those unasked; the send or recv
    // that follows then finds the peer gone.
    return ::poll(&p, 1, 0) > 0;
  }
  bool IsExternal() const override { return true; }

 private:
  int fd_;
  short events_;
  Waitable* also_;
};

// Waits until the socket is ready or `also` is signalled; false at the deadline.
bool WaitFor(int fd, short events, std::uint64_t deadline, Waitable* also) {
  auto& engine = WaitEngine::Get();
  std::uint64_t now = engine.Now();
  if (now >= deadline) return false;
  SocketReady ready(fd, events, also);
  Waitable* list[1] = {&ready};
  // UINT64_MAX means no deadline. Otherwise the wait is the time left: at tick 1000 a deadline of
  // 1030 gives 30 ms. The cap keeps a far deadline from turning into INFINITE or being cut by the
  // cast.
  DWORD ms = deadline == UINT64_MAX ? INFINITE : static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 0x7FFFFFFF));
  return engine.Wait(list, false, ms) == WAIT_OBJECT_0;
}

}  // namespace

std::filesystem::path Address(std::string_view scope, std::string_view name) {
  return CurrentMachine()->root / std::string(scope) / (std::string(name) + ".sock");
}

Connection::Connection(int fd, pid_t peer) : fd_(fd), peer_(peer) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Connection> Connection::Connect(const std::filesystem::path& address, std::optional<pid_t> process,
                                                DWORD* error) {
  SocketAddress a;
  if (!a.Set(address)) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  // A Unix socket connects at once or not at all.
  if (::connect(fd, a.get(), a.size()) != 0 && errno != EINPROGRESS) {
    *error = errno == ECONNREFUSED || errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  // Checked before any frame is exchanged; the kernel supplies the uid and pid, not the peer.
  auto cred = Credentials(fd);
  if (!cred || cred->uid != ::geteuid() || (process && cred->pid != *process)) {
    *error = ERROR_ACCESS_DENIED;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Connection>(fd, cred->pid);
}

bool Connection::Send(const Frame& f, std::uint64_t deadline) { return Put(f, deadline) == Sent::Whole; }

Connection::Sent Connection::Put(const Frame& f, std::uint64_t deadline) {
  if (f.body.size() > kMaxFrameBody) return Sent::Full;  // refused whole: nothing of it is written
  // The length leaves out its own 4 bytes: a body of 5 bytes gives 8 + 5 = 13, and 17 bytes go
  // out.
  std::string frame = FrameWriter().U32(static_cast<std::uint32_t>(kFrameHeader - 4 + f.body.size())).U32(f.type).U32(f.id).Take();
  frame.append(f.body);
  // Held until the frame is out, waits included, so that frames of several threads cannot mix on
  // the stream.
  std::lock_guard lock(writeLock_);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Once a part is written, the peer would take the next frame for the rest of this one, so
      // only a time-out with nothing sent leaves the connection usable.
      if (!WaitFor(fd_, POLLOUT, deadline, nullptr)) return sent == 0 ? Sent::Full : Sent::Broken;
      continue;
    }
    return Sent::Broken;
  }
  return Sent::Whole;
}

// True means that `status` is set, to Frame or to Bad; false means that more bytes are needed and
// inbox_ is unchanged.
bool Connection::TakeFrame(Frame* frame, Status* status) {
  std::string_view in = inbox_;
  if (in.size() < kFrameHeader) return false;
  FrameReader head(in.substr(0, kFrameHeader));
  std::uint32_t length = 0;
  head.U32(&length);
  // The lower bound is tested first, because the unsigned subtraction after it would wrap for a
  // length under 8.
  if (length < kFrameHeader - 4 || length - (kFrameHeader - 4) > kMaxFrameBody) {
    *status = Status::Bad;
    return true;
  }
  if (in.size() - 4 < length) return false;
  head.U32(&frame->type);
  head.U32(&frame->id);
  // With a length of 13 the body is the 5 bytes from offset 12, and 17 bytes leave the inbox. The
  // copy comes before the erase, which moves the bytes `in` points at.
  frame->body.assign(in.substr(kFrameHeader, length - (kFrameHeader - 4)));
  inbox_.erase(0, 4 + static_cast<std::size_t>(length));
  *status = Status::Frame;
  return true;
}

Connection::Status Connection::Pump(std::vector<Frame>* frames) {
  char buffer[65536];
  Status end = Status::Timeout;
  for (;;) {
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      inbox_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) end = Status::Closed;
    break;
  }
  Frame frame;
  Status status;
  while (TakeFrame(&frame, &status)) {
    // The bad header stays in inbox_, so later reads report Bad again; frames cut before it are
    // already in `frames`.
    if (status == Status::Bad) return Status::Bad;
    frames->push_back(std::move(frame));
  }
  // Frames that came just before the end are reported first; the next call meets the end again and
  // returns Closed. This relies on `frames` being empty on entry.
  return frames->empty() ? end : Status::Frame;
}

Connection::Status Connection::Receive(Frame* frame, std::uint64_t deadline, Waitable* also,
                                       const std::function<void()>& onAlso) {
  for (;;) {
    Status status;
    // Comes before the recv, since an earlier read may have left several frames in inbox_.
    if (TakeFrame(frame, &status)) return status;
    char buffer[65536];
    ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      inbox_.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) return Status::Closed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Status::Closed;
    if (!WaitFor(fd_, POLLIN, deadline, also)) return Status::Timeout;
    // WaitFor does not tell which of the two woke it, so onAlso also runs when only the socket
    // did. It has to clear `also`, or the next wait returns at once.
    if (also && onAlso) onAlso();
  }
}

Listener::~Listener() {
  ::close(fd_);
  ::unlink(path_.c_str());
}

std::unique_ptr<Listener> Listener::Bind(const std::filesystem::path& address, DWORD* error) {
  std::error_code ec;
  MakePrivateFolders(address.parent_path());
  SocketAddress a;
  if (!a.Set(address)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return nullptr;
  }
  if (std::filesystem::is_socket(address, ec)) {
    DWORD ignored = 0;
    // A successful connect proves a live owner; the probe connection closes again at once.
    if (Connection::Connect(address, std::nullopt, &ignored)) {
      *error = ERROR_ALREADY_EXISTS;
      return nullptr;
    }
    ::unlink(address.c_str());  // left by a process that died
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  // The socket takes no connections until listen, so the chmod before it leaves no moment with
  // wider access.
  bool bound = fd >= 0 && ::bind(fd, a.get(), a.size()) == 0;
  // Only this user may connect (Accept checks each peer as well).
  if (!bound || ::chmod(address.c_str(), 0600) != 0 || ::listen(fd, 64) != 0) {
    *error = ErrorFromErrno(errno);
    if (fd >= 0) ::close(fd);
    // Only a file this call created is removed.
    if (bound) ::unlink(address.c_str());
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(fd, address));
}

std::unique_ptr<Connection> Listener::Accept() {
  // A refused peer does not end the search; the next pending connection is tried until accept4
  // yields none.
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return nullptr;
    auto cred = Credentials(fd);
    if (cred && cred->uid == ::geteuid()) return std::make_unique<Connection>(fd, cred->pid);
    ::close(fd);  // another user's process: refused
  }
}

void RemoveStale(std::string_view scope, const std::function<bool(std::string_view name)>& alive) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(CurrentMachine()->root / std::string(scope), ec)) {
    const auto& path = entry.path();
    // The stem is the name given to Address: "42.sock" asks about "42". The view passed to `alive`
    // is valid only during that call.
    if (path.extension() != ".sock" || alive(path.stem().native())) continue;
    std::filesystem::remove(path, ec);
  }
}

}  // namespace mfp::platform::endpoint
