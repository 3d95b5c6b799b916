/*
 * Carries length-prefixed frames between processes over non-blocking Unix stream sockets. One side
 * binds the name that Address builds and the other connects to it; each takes the peer's
 * credentials from the kernel and drops a peer of another user before a Connection exists.
 * Arriving bytes gather in inbox_ until TakeFrame can cut a whole frame from them. When Send or
 * Receive would block, it waits through WaitFor in the platform's wait engine, never in poll
 * itself. Writer and Reader lay out the fields of a payload, and the frame header goes through
 * them too.
 */
#include "platform/ipc/ipc.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/src/errors.h"
#include "platform/src/machine.h"
#include "platform/src/waits.h"

namespace mfp::platform::ipc {
namespace {

// The byte is XORed in before the multiply, and the product wraps modulo 2^64. Address puts the
// result in the socket name, so processes that are to meet must compute it alike.
std::uint64_t Fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// The length ends right after the name, because in the abstract namespace each counted byte
// belongs to it: passing the whole structure's size would name a different, zero-padded socket. No
// terminator is needed, so a name may fill sun_path.
bool Fill(const std::string& address, sockaddr_un* a, socklen_t* length) {
  if (address.size() > sizeof a->sun_path) return false;
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, address.data(), address.size());
  *length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address.size());
  return true;
}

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
    // A zero timeout only looks. poll also reports errors and hang-ups nobody asked for, so a lost
    // peer ends the wait and the next send or recv finds out why.
    pollfd p{fd_, events_, 0};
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
  // The deadline is an absolute tick: at tick 1000 a deadline of 1250 waits 250 ms. The cap keeps
  // a long wait from being cast to INFINITE, which only UINT64_MAX stands for.
  DWORD ms = deadline == UINT64_MAX ? INFINITE : static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 0x7FFFFFFF));
  return engine.Wait(list, false, ms) == WAIT_OBJECT_0;
}

}  // namespace

std::string Address(std::string_view scope, std::string_view name) {
  char hash[17];
  std::snprintf(hash, sizeof hash, "%016llx",
                static_cast<unsigned long long>(Fnv1a(CurrentMachine()->root.lexically_normal().string())));
  // The leading NUL selects the abstract namespace. It is added as a counted character, since a
  // literal starting with NUL would be appended as empty text. Scope "desktop" and name "7" give
  // NUL, then "mfp/", 16 hex digits and "/desktop/7".
  std::string address(1, '\0');
  address += "mfp/";
  address += hash;
  address += '/';
  address += scope;
  address += '/';
  address += name;
  return address;
}

Connection::Connection(int fd, pid_t peer) : fd_(fd), peer_(peer) {}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<Connection> Connection::Connect(const std::string& address, std::optional<pid_t> process,
                                                DWORD* error) {
  sockaddr_un a;
  socklen_t length;
  if (!Fill(address, &a, &length)) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = ErrorFromErrno(errno);
    return nullptr;
  }
  // A Unix socket connects at once or not at all.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 && errno != EINPROGRESS) {
    *error = errno == ECONNREFUSED || errno == ENOENT ? ERROR_FILE_NOT_FOUND : ErrorFromErrno(errno);
    ::close(fd);
    return nullptr;
  }
  auto cred = Credentials(fd);
  // Checked before any byte is exchanged; missing credentials count as a refusal. The pid test
  // turns away another process of the same user that holds the name.
  if (!cred || cred->uid != ::geteuid() || (process && cred->pid != *process)) {
    *error = ERROR_ACCESS_DENIED;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<Connection>(fd, cred->pid);
}

bool Connection::Send(std::string_view payload, std::uint64_t deadline) {
  if (payload.size() > kMaxFrame) return false;
  std::string frame;
  frame.reserve(payload.size() + 4);
  Writer header;
  header.U32(static_cast<std::uint32_t>(payload.size()));
  frame = header.data();
  frame.append(payload);
  // Held for the whole frame, waits included, so that frames of two threads cannot mix. A false
  // return may leave part of a frame sent; the peer would take later bytes for the rest of it.
  std::lock_guard lock(writeLock_);
  std::size_t sent = 0;
  while (sent < frame.size()) {
    // MSG_NOSIGNAL makes a vanished peer an error return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitFor(fd_, POLLOUT, deadline, nullptr)) return false;
      continue;
    }
    return false;
  }
  return true;
}

// True means `status` is set, to Frame or Bad; false means more bytes are needed. With 10 bytes
// buffered and a length of 3, bytes 4 to 6 are the payload and 3 bytes stay. Bad leaves inbox_ as
// it is, so later calls give Bad again.
bool Connection::TakeFrame(std::string* payload, Status* status) {
  if (inbox_.size() < 4) return false;
  Reader r(std::string_view(inbox_).substr(0, 4));
  std::uint32_t n = r.U32();
  if (n > kMaxFrame) {
    *status = Status::Bad;
    return true;
  }
  if (inbox_.size() < 4 + static_cast<std::size_t>(n)) return false;
  payload->assign(inbox_, 4, n);
  inbox_.erase(0, 4 + static_cast<std::size_t>(n));
  *status = Status::Frame;
  return true;
}

Connection::Status Connection::Pump(std::vector<std::string>* frames) {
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
  std::string frame;
  Status status;
  while (TakeFrame(&frame, &status)) {
    if (status == Status::Bad) return Status::Bad;
    frames->push_back(std::move(frame));
  }
  // Frames win over a closed socket; the next call, given an empty vector, meets the end again and
  // returns Closed.
  return frames->empty() ? end : Status::Frame;
}

Connection::Status Connection::Receive(std::string* payload, std::uint64_t deadline, Waitable* also,
                                       const std::function<void()>& onAlso) {
  for (;;) {
    Status status;
    // Buffered frames come first, so one that has arrived is delivered even past the deadline.
    if (TakeFrame(payload, &status)) return status;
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
    // WaitFor does not tell which of the two woke it, so `onAlso` must cope with being run when
    // only the socket was ready.
    if (also && onAlso) onAlso();
  }
}

Listener::~Listener() { ::close(fd_); }

std::unique_ptr<Listener> Listener::Bind(const std::string& address, DWORD* error) {
  sockaddr_un a;
  socklen_t length;
  if (!Fill(address, &a, &length)) {
    *error = ERROR_INVALID_NAME;
    return nullptr;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), length) != 0 || ::listen(fd, 64) != 0) {
    *error = ErrorFromErrno(errno);
    // `*error` is already taken from errno here, which close could overwrite.
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<Listener>(new Listener(fd));
}

std::unique_ptr<Connection> Listener::Accept() {
  for (;;) {
    int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Null covers both an empty queue and a failed accept. A refused peer does not end the call:
    // the loop goes on to the next one waiting.
    if (fd < 0) return nullptr;
    auto cred = Credentials(fd);
    if (cred && cred->uid == ::geteuid()) return std::make_unique<Connection>(fd, cred->pid);
    ::close(fd);  // another user's process: refused
  }
}

Writer& Writer::U8(std::uint8_t v) {
  out_ += static_cast<char>(v);
  return *this;
}
Writer& Writer::U32(std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  return *this;
}
Writer& Writer::U64(std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  return *this;
}
Writer& Writer::Bytes(std::string_view bytes) {
  U32(static_cast<std::uint32_t>(bytes.size()));
  out_.append(bytes);
  return *this;
}
Writer& Writer::Text(std::u16string_view text) {
  // The count is in UTF-16 units, not bytes: "AB" becomes 02 00 00 00 41 00 42 00.
  U32(static_cast<std::uint32_t>(text.size()));
  for (char16_t c : text) {
    out_ += static_cast<char>(c & 0xFF);
    out_ += static_cast<char>(c >> 8);
  }
  return *this;
}

bool Reader::Take(std::size_t n, const char** at) {
  // pos_ never passes the end, so the subtraction cannot wrap, while pos_ + n could. The first
  // failure sticks through ok_.
  if (!ok_ || in_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  *at = in_.data() + pos_;
  pos_ += n;
  return true;
}

std::uint8_t Reader::U8() {
  const char* p;
  return Take(1, &p) ? static_cast<std::uint8_t>(*p) : 0;
}

std::uint32_t Reader::U32() {
  const char* p;
  if (!Take(4, &p)) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}

std::uint64_t Reader::U64() {
  const char* p;
  if (!Take(8, &p)) return 0;
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(p[i])) << (8 * i);
  return v;
}

std::string Reader::Bytes(std::size_t limit) {
  std::uint32_t n = U32();
  const char* p;
  if (n > limit || !Take(n, &p)) {
    ok_ = false;
    return {};
  }
  return std::string(p, n);
}

std::u16string Reader::Text(std::size_t limit) {
  std::uint32_t n = U32();
  const char* p;
  // Widened before doubling: a count of 0x80000000 would double to 0 in 32 bits and pass the
  // check.
  if (n > limit || !Take(static_cast<std::size_t>(n) * 2, &p)) {
    ok_ = false;
    return {};
  }
  std::u16string out(n, u'\0');
  for (std::uint32_t i = 0; i < n; ++i) {
    out[i] = static_cast<char16_t>(static_cast<std::uint8_t>(p[2 * i]) | (static_cast<std::uint8_t>(p[2 * i + 1]) << 8));
  }
  return out;
}

}  // namespace mfp::platform::ipc
