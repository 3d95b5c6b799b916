#include "platform/service/channel.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/kernel/waits.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"
#include "platform/service/socket_address.h"

extern char** environ;

namespace mfp::platform {
namespace {

struct KnownService {
  const char* name;
  const char* program;
};
constexpr KnownService kServices[] = {
    {"kernel", "mfp-kernelhost"},
    {"spooler", "mfp-spooler"},
};

constexpr std::size_t kMaxFrame = kMaxFrameBody;

// Files that came with the bytes read (SCM_RIGHTS), in the order they came;
// shared between the thread that reads and the one that takes them.
class FileQueue {
 public:
  void Push(int fd) {
    std::lock_guard lock(lock_);
    files_.emplace_back(fd);
  }
  UniqueFd Take() {
    std::lock_guard lock(lock_);
    if (files_.empty()) return {};
    UniqueFd fd = std::move(files_.front());
    files_.pop_front();
    return fd;
  }

 private:
  std::mutex lock_;
  std::deque<UniqueFd> files_;
};

// recv(2) that also takes the files sent with the bytes: into `files`, or
// closed at once where nobody takes them (a service takes no files from its
// callers).
ssize_t ReceiveSome(int fd, void* data, std::size_t n, FileQueue* files) {
  iovec part{data, n};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr msg{};
  msg.msg_iov = &part;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  const ssize_t r = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
  if (r < 0) return r;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int received;
      std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof received);
      if (files) {
        files->Push(received);
      } else {
        ::close(received);
      }
    }
  }
  return r;
}

bool ReadAll(int fd, void* data, std::size_t n, FileQueue* files = nullptr) {
  auto* p = static_cast<char*>(data);
  while (n) {
    ssize_t r = ReceiveSome(fd, p, n, files);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

void Le32(char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<char>(v >> (8 * i));
}
std::uint32_t Le32(const char* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(at[i])) << (8 * i);
  return v;
}

// A frame in one send: the header, the body and a tail that follows the
// body unchanged (bytes sent from where they lie, not copied into it); with
// `file`, a duplicate of that descriptor goes with the frame's first bytes.
bool WriteFrame(int fd, const Frame& f, std::string_view tail = {}, int file = -1) {
  const std::size_t size = f.body.size() + tail.size();
  if (size > kMaxFrame) return false;
  char head[12];
  Le32(head, static_cast<std::uint32_t>(8 + size));
  Le32(head + 4, f.type);
  Le32(head + 8, f.id);
  iovec parts[3] = {{head, sizeof head},
                    {const_cast<char*>(f.body.data()), f.body.size()},
                    {const_cast<char*>(tail.data()), tail.size()}};
  msghdr msg{};
  msg.msg_iov = parts;
  msg.msg_iovlen = 3;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (file >= 0) {
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &file, sizeof file);
  }
  std::size_t left = sizeof head + size;
  while (left) {
    ssize_t w = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    msg.msg_control = nullptr;  // the file went with the first bytes
    msg.msg_controllen = 0;
    left -= static_cast<std::size_t>(w);
    // Past what went out: the rest of the parts.
    for (std::size_t done = static_cast<std::size_t>(w); done;) {
      std::size_t n = std::min(done, msg.msg_iov->iov_len);
      msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + n;
      msg.msg_iov->iov_len -= n;
      done -= n;
      if (msg.msg_iov->iov_len == 0 && msg.msg_iovlen > 1) {
        ++msg.msg_iov;
        --msg.msg_iovlen;
      }
    }
  }
  return true;
}

// Reads frames from a stream socket through a buffer, so that a small frame
// costs one receive rather than three. False at the end of the stream or on
// a frame that cannot be one.
class FrameInput {
 public:
  // `files`: where the files that come with the bytes go (null: closed).
  FrameInput(int fd, FileQueue* files) : fd_(fd), files_(files), buffer_(kBuffer) {}

  // Whether a whole frame is buffered already (Read then needs no receive).
  bool HasFrame() const {
    if (end_ - begin_ < 12) return false;
    std::uint32_t length = Le32(buffer_.data() + begin_);
    return length >= 8 && end_ - begin_ >= 4 + static_cast<std::size_t>(length);
  }

  bool Read(Frame* f) {
    if (!Fill(12)) return false;
    std::uint32_t length = Le32(buffer_.data() + begin_);
    if (length < 8 || length - 8 > kMaxFrame) return false;
    f->type = Le32(buffer_.data() + begin_ + 4);
    f->id = Le32(buffer_.data() + begin_ + 8);
    begin_ += 12;
    std::size_t body = length - 8;
    f->body.resize(body);
    std::size_t have = std::min(body, end_ - begin_);
    std::memcpy(f->body.data(), buffer_.data() + begin_, have);
    begin_ += have;
    // The rest of a large body goes straight into the frame.
    return have == body || ReadAll(fd_, f->body.data() + have, body - have, files_);
  }

 private:
  static constexpr std::size_t kBuffer = 64 << 10;

  bool Fill(std::size_t n) {
    if (end_ - begin_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    while (end_ < n) {
      ssize_t r = ReceiveSome(fd_, buffer_.data() + end_, buffer_.size() - end_, files_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      end_ += static_cast<std::size_t>(r);
    }
    return true;
  }

  int fd_;
  FileQueue* files_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

const KnownService* Known(std::string_view name) {
  for (const auto& s : kServices) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

std::filesystem::path ProgramFolder() {
  if (const char* dir = std::getenv("MFP_SERVICE_DIR")) return dir;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&ServiceSocketPath), &info) && info.dli_fname) {
    return std::filesystem::path(info.dli_fname).parent_path();
  }
  return ".";
}

// Large buffers, so that a 1 MiB transfer crosses in one go rather than in
// many hand-overs between the two processes.
void WidenBuffers(int fd) {
  int size = 4 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

int ConnectTo(const std::filesystem::path& path) {
  SocketAddress addr;
  if (!addr.Set(path)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, addr.get(), addr.size()) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  WidenBuffers(fd);
  return fd;
}

// What a service listening on a socket says to a ping. A service that was
// killed a moment ago may still have its listener open while its process
// ends: the connection is taken and then dropped, unanswered (Gone). A
// service that serves another user says so (Refused).
enum class Answer { Answers, Gone, Silent, Refused };

Answer Probe(int fd, int timeoutMs) {
  // A refusing service may have let go of the connection before the ping
  // arrives: its refusal is read all the same.
  const bool asked = WriteFrame(fd, {kFramePing, 0, {}});
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, asked ? timeoutMs : 0);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return asked ? Answer::Silent : Answer::Gone;
  // The reply: the frame's header and the service's pid (or the refusal,
  // which has no body).
  char reply[16];
  if (ready < 0 || !ReadAll(fd, reply, 12)) return Answer::Gone;
  if (Le32(reply) == 8 && Le32(reply + 4) == kFrameRefused) return Answer::Refused;
  if (Le32(reply) != 12 || Le32(reply + 4) != kFramePing || !ReadAll(fd, reply + 12, 4)) return Answer::Gone;
  return Answer::Answers;
}

// Connects to a service that answers; -1 when none listens or the one that
// listens is going away, or (*refused) when it serves another user.
int ConnectToLive(const std::filesystem::path& path, bool* refused) {
  *refused = false;
  int fd = ConnectTo(path);
  if (fd < 0) return -1;
  // A busy service that is slow to answer is still taken as running.
  const Answer answer = Probe(fd, 10000);
  if (answer == Answer::Gone || answer == Answer::Refused) {
    *refused = answer == Answer::Refused;
    ::close(fd);
    return -1;
  }
  return fd;
}

// The user a service serves: the owner of the machine root.
uid_t MachineOwner() {
  struct stat st {};
  return ::stat(MachineRoot().c_str(), &st) == 0 ? st.st_uid : ::geteuid();
}

// Starts the service's program detached from this process, with the machine
// root and a clock of its own.
bool Spawn(const KnownService& service, std::string* error) {
  std::filesystem::path program = ProgramFolder() / service.program;
  if (::access(program.c_str(), X_OK) != 0) {
    *error = "no service program " + program.string();
    return false;
  }
  std::filesystem::path log = MachineRoot() / "services" / (std::string(service.name) + ".log");
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view v(*e);
    // A service is no program of the run that started it (MFP_RUN): it
    // outlives the run and serves every one.
    if (v.rfind("MFP_ROOT=", 0) == 0 || v.rfind("MFP_CLOCK=", 0) == 0 || v.rfind("MFP_TICK_BASE=", 0) == 0 ||
        v.rfind("MFP_RUN=", 0) == 0) {
      continue;
    }
    env.emplace_back(v);
  }
  env.push_back("MFP_ROOT=" + MachineRoot().string());
  env.push_back("MFP_CLOCK=real");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string programText = program.string();
  std::vector<char*> argv = {programText.data(), nullptr};
  std::string logText = log.string();
  pid_t child = ::fork();
  if (child < 0) {
    *error = "cannot start " + programText;
    return false;
  }
  if (child == 0) {
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    int in = ::open("/dev/null", O_RDONLY);
    int out = OpenPrivateFile(log, O_WRONLY | O_CREAT | O_APPEND);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) {
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return true;
}

// A call waiting for its reply: a wait for another process, so that the
// virtual clock neither jumps over it nor stops for ever.
class ReplySlot final : public Waitable {
 public:
  ReplySlot() : Waitable(ObjectKind::Other) {}
  bool IsSignaled(DWORD) const override { return done; }
  bool IsExternal() const override { return true; }
  bool done = false;
  std::optional<Frame> reply;
};

// The client end's state, shared by the channel and its background reader.
//
// Whoever waits for a reply reads the socket itself (a pump of the wait
// engine): the thread that holds `read_` polls the socket and hands each
// frame to its waiter, so that a reply to the reading thread wakes it
// straight from the service's send. The other waiting threads sleep on
// their wake descriptors; the reader wakes the one whose reply it read,
// and when it stops waiting, the next waiting thread takes the socket over.
// While nobody waits, the background thread reads: notifications, replies
// to Send, completions of requests nobody waits for yet, and the end of
// the connection. It watches the socket through a one-shot epoll entry
// that is switched off while anybody waits, so that it is not woken by
// replies that the waiting threads read.
//
// The entry is not switched on again as soon as the last waiting thread
// stops: such a thread most often sends its next request and waits for it
// at once, and a watch switched on in between would wake the background
// thread for that reply (and the waiting thread once more), and cost two
// epoll calls a request. The channel is only marked: it goes back to the
// background reader as soon as any thread of the process waits in another
// way, yields or asks for a result without waiting (WaitEngine::
// WakeReaders), so that a reply nobody pumps for is read as before.
class ChannelCore;

// Every channel of the process, for WakeReaders; and how many of them
// nobody reads now.
struct Channels {
  std::mutex lock;
  std::vector<ChannelCore*> all;
};
Channels& AllChannels() {
  static auto* channels = new Channels;
  return *channels;
}
std::atomic<int> g_unwatched{0};
void WatchUnwatchedChannels();

class ChannelCore final : public WaitPump, public WaitSource {
 public:
  explicit ChannelCore(int fd)
      : fd_(fd),
        input_(fd, &files_),
        epoll_(::epoll_create1(EPOLL_CLOEXEC)),
        stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    epoll_event stop{};
    stop.events = EPOLLIN;
    stop.data.fd = stop_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, stop_, &stop);
    epoll_event socket{};
    socket.events = kArmed;
    socket.data.fd = fd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd_, &socket);
    WaitEngine::SetReaderHook(&WatchUnwatchedChannels);
    std::lock_guard lock(AllChannels().lock);
    AllChannels().all.push_back(this);
  }
  ~ChannelCore() {
    {
      std::lock_guard lock(AllChannels().lock);
      std::erase(AllChannels().all, this);
    }
    if (unwatched_) --g_unwatched;
    ::close(epoll_);
    ::close(stop_);
    ::close(fd_);
  }

  // False when the connection has ended already.
  bool Register(std::uint32_t id, ReplySlot* slot) {
    std::lock_guard lock(lock_);
    if (!alive_) return false;
    waiters_[id] = slot;
    return true;
  }
  void Unregister(std::uint32_t id) {
    std::lock_guard lock(lock_);
    waiters_.erase(id);
  }

  DWORD Wait(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) {
    const int wake = WaitEngine::ThreadWakeFd();
    if (wake < 0) return WaitEngine::Get().Wait(objects, waitAll, timeoutMs);
    {
      std::lock_guard lock(lock_);
      {
        std::lock_guard watch(watch_);
        if (pumping_++ == 0) {
          if (armed_) Watch(false);
          SetUnwatched(false);
        }
      }
      pumpers_.push_back(wake);
    }
    DWORD r = WaitEngine::Get().Wait(objects, waitAll, timeoutMs, this);
    HandOn(wake);
    return r;
  }

  DWORD WaitThrough(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) override {
    return Wait(objects, waitAll, timeoutMs);
  }

  void Pump(int wakeFd, std::chrono::milliseconds timeout) override {
    std::unique_lock reading(read_, std::try_to_lock);
    const bool mine = reading.owns_lock() && !closed_;
    if (!mine && reading.owns_lock()) reading.unlock();
    pollfd fds[2] = {{wakeFd, POLLIN, 0}, {fd_, POLLIN, 0}};
    int ms = timeout.count() < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout.count(), INT_MAX));
    int ready = ::poll(fds, mine ? 2 : 1, ms);
    if (ready <= 0) return;
    if (fds[0].revents) {
      eventfd_t count;
      eventfd_read(wakeFd, &count);
    }
    if (mine && fds[1].revents) ReadFrames();
  }

  // The background reader, while nobody else reads.
  void Background() {
    for (;;) {
      epoll_event events[2];
      int n = ::epoll_wait(epoll_, events, 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      bool socket = false;
      for (int i = 0; i < n; ++i) {
        if (events[i].data.fd == stop_) return;
        socket = socket || events[i].data.fd == fd_;
      }
      if (!socket) continue;
      {
        std::lock_guard watch(watch_);
        armed_ = false;  // a one-shot entry that fired
      }
      {
        // A thread that started waiting meanwhile reads, and has this
        // thread watch again when the last one stops waiting.
        std::unique_lock reading(read_, std::try_to_lock);
        if (!reading.owns_lock()) continue;
        bool waiting;
        {
          std::lock_guard lock(lock_);
          waiting = !pumpers_.empty();
        }
        if (!waiting && (closed_ || !ReadFrames())) return;
      }
      HandOn(-1);  // a waiting thread may have found the socket taken just now
    }
  }

  void Stop() {
    eventfd_write(stop_, 1);
    ::shutdown(fd_, SHUT_RDWR);
  }

  // A write that fails leaves the stream's framing broken, and a peer that
  // ended may fail it before the reader has seen the hang-up: the channel
  // is dead from here on, so a caller that asks at once is told so.
  bool Send(const Frame& frame, std::string_view tail = {}) {
    std::lock_guard lock(write_);
    if (WriteFrame(fd_, frame, tail)) return true;
    std::lock_guard state(lock_);
    alive_ = false;
    return false;
  }

  void SetHandler(std::function<void(Frame)> onFrame, std::function<void()> onClosed) {
    std::lock_guard lock(lock_);
    onFrame_ = std::move(onFrame);
    onClosed_ = std::move(onClosed);
  }

  bool alive() const {
    std::lock_guard lock(lock_);
    return alive_;
  }

  UniqueFd TakeFile() { return files_.Take(); }

  void Expect(int delta) {
    std::lock_guard watch(watch_);
    expected_ += delta;
  }

  // A channel that nobody reads since its last pumping thread stopped goes
  // back to the background reader.
  void WatchIfUnwatched() {
    std::lock_guard watch(watch_);
    if (!unwatched_ || pumping_ > 0) return;
    SetUnwatched(false);
    Watch(true);
  }

 private:
  static constexpr std::uint32_t kArmed = EPOLLIN | EPOLLONESHOT;

  // Under watch_: whether the background reader watches the socket.
  void Watch(bool on) {
    epoll_event socket{};
    socket.events = on ? kArmed : EPOLLONESHOT;  // without EPOLLIN not even a hang-up is reported
    socket.data.fd = fd_;
    ::epoll_ctl(epoll_, EPOLL_CTL_MOD, fd_, &socket);
    armed_ = on;
  }
  void SetUnwatched(bool on) {
    if (unwatched_ == on) return;
    unwatched_ = on;
    on ? ++g_unwatched : --g_unwatched;
  }

  // Under read_: one frame, then those already buffered. False when the
  // connection ended (everything waiting has been failed then).
  bool ReadFrames() {
    do {
      Frame f;
      if (!input_.Read(&f)) {
        Close();
        return false;
      }
      Dispatch(std::move(f));
    } while (input_.HasFrame());
    return true;
  }

  void Dispatch(Frame f) {
    std::function<void(Frame)> handler;
    {
      std::lock_guard lock(lock_);
      auto it = waiters_.find(f.id);
      if (it != waiters_.end()) {
        std::lock_guard engine(WaitEngine::Get().mutex());
        it->second->reply = std::move(f);
        it->second->done = true;
        WaitEngine::Get().NotifyLocked();
        return;
      }
      handler = onFrame_;
    }
    if (handler) handler(std::move(f));
  }

  void Close() {
    closed_ = true;
    std::function<void()> closed;
    {
      std::lock_guard lock(lock_);
      alive_ = false;
      std::lock_guard engine(WaitEngine::Get().mutex());
      for (auto& [id, slot] : waiters_) slot->done = true;  // no reply: the call fails
      WaitEngine::Get().NotifyLocked();
      closed = onClosed_;
    }
    if (closed) closed();
    // None goes on polling the dead socket. (Written under the lock: a
    // thread leaves pumpers_ before its descriptor can close.)
    std::lock_guard lock(lock_);
    for (int fd : pumpers_) eventfd_write(fd, 1);
  }

  // The socket is free (and `leaving`, when not -1, stops waiting): the
  // first waiting thread takes it over, or the background reader when
  // nobody waits.
  void HandOn(int leaving) {
    std::lock_guard lock(lock_);
    if (leaving >= 0) pumpers_.erase(std::find(pumpers_.begin(), pumpers_.end(), leaving));
    if (!pumpers_.empty()) {
      eventfd_write(pumpers_.front(), 1);  // under the lock: its thread is still waiting
      if (leaving >= 0) {
        std::lock_guard watch(watch_);
        --pumping_;
      }
      return;
    }
    std::lock_guard watch(watch_);
    if (leaving >= 0) {
      // The last waiting thread: with replies still due (another thread may
      // wait for one without reading), the background reader takes over;
      // else only when some thread needs it (see above).
      if (--pumping_ == 0 && !armed_) {
        if (expected_ > 0) {
          SetUnwatched(false);
          Watch(true);
        } else {
          SetUnwatched(true);
        }
      }
    } else if (pumping_ == 0) {
      SetUnwatched(false);
      Watch(true);
    }
  }

  const int fd_;
  FileQueue files_;
  std::mutex read_;      // held by the thread reading the socket
  bool closed_ = false;  // under read_
  FrameInput input_;     // under read_
  const int epoll_;      // the background reader's: the socket (one-shot) and stop_
  const int stop_;
  std::mutex write_;
  std::mutex watch_;      // after lock_, before nothing: the epoll entry's state
  bool armed_ = true;     // under watch_: the background reader watches the socket
  bool unwatched_ = false;  // under watch_: nobody reads the socket, nor watches it
  int pumping_ = 0;       // under watch_: threads waiting through this channel
  int expected_ = 0;      // under watch_: replies to Send still due (Expect)
  mutable std::mutex lock_;
  bool alive_ = true;
  std::vector<int> pumpers_;  // wake descriptors of the threads waiting through this channel
  std::map<std::uint32_t, ReplySlot*> waiters_;
  std::function<void(Frame)> onFrame_;
  std::function<void()> onClosed_;
};

void WatchUnwatchedChannels() {
  if (g_unwatched.load(std::memory_order_relaxed) == 0) return;
  std::lock_guard lock(AllChannels().lock);
  for (ChannelCore* c : AllChannels().all) c->WatchIfUnwatched();
}

class Channel final : public ServiceChannel {
 public:
  explicit Channel(int fd) : core_(std::make_shared<ChannelCore>(fd)) {
    reader_ = std::thread([core = core_] { core->Background(); });
  }
  ~Channel() override {
    core_->Stop();
    if (reader_.get_id() == std::this_thread::get_id()) {
      reader_.detach();  // a handler let go of the last reference: the core outlives it
    } else {
      reader_.join();
    }
  }

  std::optional<Frame> Call(Frame request, DWORD timeoutMs) override {
    ReplySlot slot;
    if (request.id == 0) request.id = NextId();
    if (!core_->Register(request.id, &slot)) return std::nullopt;
    if (!core_->Send(request)) {
      core_->Unregister(request.id);
      return std::nullopt;
    }
    Waitable* w = &slot;
    DWORD r = core_->Wait({&w, 1}, false, timeoutMs);
    core_->Unregister(request.id);
    std::lock_guard engine(WaitEngine::Get().mutex());
    if (r != WAIT_OBJECT_0 || !slot.reply) return std::nullopt;
    return std::move(slot.reply);
  }

  bool Send(const Frame& frame) override { return core_->Send(frame); }
  bool SendWithTail(const Frame& frame, std::string_view tail) override { return core_->Send(frame, tail); }

  DWORD Wait(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) override {
    return core_->Wait(objects, waitAll, timeoutMs);
  }

  void SetHandler(std::function<void(Frame)> onFrame, std::function<void()> onClosed) override {
    core_->SetHandler(std::move(onFrame), std::move(onClosed));
  }
  void Expect(int delta) override { core_->Expect(delta); }
  void Bind(Waitable* object) override {
    std::lock_guard engine(WaitEngine::Get().mutex());
    object->source = std::static_pointer_cast<WaitSource>(core_);
  }
  void Unbind(Waitable* object) override {
    std::lock_guard engine(WaitEngine::Get().mutex());
    if (object->source.lock().get() == static_cast<WaitSource*>(core_.get())) object->source.reset();
  }

  bool alive() const override { return core_->alive(); }

  std::uint32_t NextId() override { return nextId_.fetch_add(1); }

  UniqueFd TakeFile() override { return core_->TakeFile(); }

 private:
  std::shared_ptr<ChannelCore> core_;
  std::thread reader_;
  std::atomic<std::uint32_t> nextId_{1};
};

class SocketConnection final : public ServiceConnection {
 public:
  SocketConnection(int fd, int id) : fd_(fd), id_(id) {}
  ~SocketConnection() override { ::close(fd_); }
  bool Send(const Frame& frame) override {
    std::lock_guard lock(write_);
    return WriteFrame(fd_, frame);
  }
  bool SendWithFile(const Frame& frame, int file) override {
    std::lock_guard lock(write_);
    return WriteFrame(fd_, frame, {}, file);
  }
  int id() const override { return id_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  int id_;
  std::mutex write_;
};

}  // namespace

// ---- frames ----

FrameWriter& FrameWriter::U8(std::uint8_t v) {
  out_.push_back(static_cast<char>(v));
  return *this;
}
FrameWriter& FrameWriter::U16(std::uint16_t v) { return U8(static_cast<std::uint8_t>(v)).U8(static_cast<std::uint8_t>(v >> 8)); }
FrameWriter& FrameWriter::U32(std::uint32_t v) {
  return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
}
FrameWriter& FrameWriter::U64(std::uint64_t v) {
  return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32));
}
FrameWriter& FrameWriter::Bytes(const void* data, std::size_t n) {
  U32(static_cast<std::uint32_t>(n));
  out_.append(static_cast<const char*>(data), n);
  return *this;
}

FrameWriter& FrameWriter::Text16(std::u16string_view s) {
  U32(static_cast<std::uint32_t>(s.size()));
  for (char16_t c : s) U16(static_cast<std::uint16_t>(c));
  return *this;
}

bool FrameReader::Take(void* out, std::size_t n) {
  if (in_.size() - at_ < n) return false;
  std::memcpy(out, in_.data() + at_, n);
  at_ += n;
  return true;
}
bool FrameReader::U8(std::uint8_t* v) { return Take(v, 1); }
bool FrameReader::U16(std::uint16_t* v) {
  std::uint8_t b[2];
  if (!Take(b, 2)) return false;
  *v = static_cast<std::uint16_t>(b[0] | b[1] << 8);
  return true;
}
bool FrameReader::U32(std::uint32_t* v) {
  std::uint16_t lo, hi;
  if (!U16(&lo) || !U16(&hi)) return false;
  *v = lo | static_cast<std::uint32_t>(hi) << 16;
  return true;
}
bool FrameReader::U64(std::uint64_t* v) {
  std::uint32_t lo, hi;
  if (!U32(&lo) || !U32(&hi)) return false;
  *v = lo | static_cast<std::uint64_t>(hi) << 32;
  return true;
}
bool FrameReader::Bytes(std::string* out, std::size_t limit) {
  std::string_view view;
  if (!View(&view, limit)) return false;
  out->assign(view);
  return true;
}
bool FrameReader::View(std::string_view* out, std::size_t limit) {
  std::uint32_t n;
  if (!U32(&n) || n > limit || in_.size() - at_ < n) return false;
  *out = in_.substr(at_, n);
  at_ += n;
  return true;
}

bool FrameReader::Text16(std::u16string* out, std::size_t limit) {
  std::uint32_t n;
  if (!U32(&n) || n > limit || (in_.size() - at_) / 2 < n) return false;
  out->resize(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    std::uint16_t c;
    if (!U16(&c)) return false;
    (*out)[i] = static_cast<char16_t>(c);
  }
  return true;
}

// ---- client ----

std::filesystem::path ServiceSocketPath(std::string_view name) {
  return MachineRoot() / "services" / (std::string(name) + ".sock");
}

std::shared_ptr<ServiceChannel> ServiceChannel::Connect(std::string_view name, bool start, std::string* error) {
  std::string ignored;
  if (!error) error = &ignored;
  std::filesystem::path path = ServiceSocketPath(name);
  bool refused = false;
  int fd = start ? ConnectToLive(path, &refused) : ConnectTo(path);
  if (fd < 0 && start && !refused) {
    const KnownService* known = Known(name);
    if (!known) {
      *error = "no service named " + std::string(name);
      return nullptr;
    }
    // Another user's root is closed to this process: nothing to start there.
    if (::access(MachineRoot().c_str(), R_OK | W_OK | X_OK) != 0 && errno == EACCES) {
      *error = "the machine root " + MachineRoot().string() + " is another user's";
      return nullptr;
    }
    MakePrivateFolders(path.parent_path());
    // One starter at a time: the others find the service running.
    int lockFd = OpenPrivateFile(path.parent_path() / (std::string(name) + ".lock"), O_RDWR | O_CREAT | O_CLOEXEC);
    if (lockFd >= 0) ::flock(lockFd, LOCK_EX);
    fd = ConnectToLive(path, &refused);
    if (fd < 0 && !refused && Spawn(*known, error)) {
      // The program's start is real work of another process: real time.
      auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (fd < 0 && !refused && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        fd = ConnectToLive(path, &refused);
      }
      if (fd < 0) *error = "the " + std::string(name) + " service did not start (see " + path.parent_path().string() + ")";
    }
    if (lockFd >= 0) ::close(lockFd);
  }
  if (refused) {
    *error = "the " + std::string(name) + " service serves only the owner of the machine root";
  } else if (fd < 0 && !start) {
    *error = "the " + std::string(name) + " service is not running";
  }
  if (fd < 0) return nullptr;
  return std::make_shared<Channel>(fd);
}

// ---- service ----

bool ServeService(std::string_view name, ServiceHandler handler, std::string* error) {
  std::filesystem::path path = ServiceSocketPath(name);
  std::error_code ec;
  MakePrivateFolders(path.parent_path());
  // A service going away still holds its listener for a moment: it is
  // replaced, not taken as running.
  bool refused = false;
  int probe = ConnectToLive(path, &refused);
  if (probe >= 0 || refused) {
    if (probe >= 0) ::close(probe);
    *error = "the " + std::string(name) + " service runs already";
    return false;
  }
  ::unlink(path.c_str());  // a socket left by a service that died or is dying
  SocketAddress addr;
  if (!addr.Set(path)) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The socket is made in the owner's own folder and is the owner's alone
  // before anybody may connect.
  if (listener < 0 || ::bind(listener, addr.get(), addr.size()) != 0 || ::chmod(path.c_str(), kPrivateFileMode) != 0 ||
      ::listen(listener, 64) != 0) {
    *error = "cannot listen on " + path.string() + ": " + std::strerror(errno);
    if (listener >= 0) ::close(listener);
    return false;
  }
  const uid_t owner = MachineOwner();
  // The service is the one its socket path names: once the path names
  // nothing, or another service's socket (this one's file was removed and
  // another was started in its place), it ends, rather than run on unseen.
  struct stat bound {};
  ::stat(path.c_str(), &bound);
  const auto stillNamed = [&] {
    struct stat now {};
    return ::stat(path.c_str(), &now) == 0 && now.st_dev == bound.st_dev && now.st_ino == bound.st_ino;
  };
  // Changes in the socket's folder are looked at as they happen; the look
  // every second covers what they do not show (a folder above moved away).
  UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (watch &&
      ::inotify_add_watch(watch.get(), path.parent_path().c_str(),
                          IN_DELETE | IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
    watch.Reset();
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(listener);
    *error = "no pipe";
    return false;
  }
  if (handler.onListening) handler.onListening();
  std::atomic<bool> stopping{false};
  std::mutex lock;
  std::vector<std::shared_ptr<SocketConnection>> connections;
  struct Reader {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<Reader> readers;
  int nextId = 1;
  for (;;) {
    pollfd fds[3] = {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}, {watch ? watch.get() : -1, POLLIN, 0}};
    int ready = ::poll(fds, 3, 1000);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // A machine root that was removed (a test's, say) takes its services
    // with it; so does a socket file that was removed or replaced.
    if (ready == 0 || fds[2].revents) {
      char events[4096];
      while (watch && ::read(watch.get(), events, sizeof events) > 0) {
      }
      if (!stillNamed()) {
        if (handler.onSocketLost) handler.onSocketLost();
        break;
      }
      if (ready == 0 || !(fds[0].revents | fds[1].revents)) continue;
    }
    if (fds[1].revents) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Another user's process learns why and is let go, unserved.
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != owner) {
      const std::string refusal = FrameWriter().U32(8).U32(kFrameRefused).U32(0).Take();
      (void)!::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(fd);
      continue;
    }
    WidenBuffers(fd);
    auto connection = std::make_shared<SocketConnection>(fd, nextId++);
    {
      std::lock_guard guard(lock);
      connections.push_back(connection);
    }
    // Threads of connections that ended are joined here, so that a long-lived
    // service keeps none of them.
    std::erase_if(readers, [](Reader& r) {
      if (!r.ended->load()) return false;
      r.thread.join();
      return true;
    });
    auto ended = std::make_shared<std::atomic<bool>>(false);
    readers.push_back({std::thread([&, connection, ended] {
      FrameInput input(connection->fd(), nullptr);
      Frame f;
      while (input.Read(&f)) {
        if (f.type == kFramePing) {
          Frame reply{kFramePing, f.id, FrameWriter().U32(static_cast<std::uint32_t>(::getpid())).Take()};
          connection->Send(reply);
        } else if (f.type == kFrameStop) {
          stopping = true;
          connection->Send({kFrameStop, f.id, {}});
          char b = 1;
          (void)!::write(wake[1], &b, 1);
        } else if (handler.onFrame) {
          handler.onFrame(connection, std::move(f));
        }
        f = Frame{};
      }
      if (handler.onClosed) handler.onClosed(connection);
      std::lock_guard guard(lock);
      std::erase(connections, connection);
      ended->store(true);
    }), ended});
  }
  ::close(listener);
  if (stillNamed()) ::unlink(path.c_str());  // not the socket of a service started in this one's place
  {
    std::lock_guard guard(lock);
    for (auto& c : connections) ::shutdown(c->fd(), SHUT_RDWR);
  }
  for (auto& r : readers) r.thread.join();
  ::close(wake[0]);
  ::close(wake[1]);
  return true;
}

std::vector<ServiceInfo> Services() {
  std::vector<ServiceInfo> out;
  for (const auto& s : kServices) {
    ServiceInfo info;
    info.name = s.name;
    info.program = (ProgramFolder() / s.program).string();
    info.socket = ServiceSocketPath(s.name);
    if (auto channel = ServiceChannel::Connect(s.name, false, nullptr)) {
      if (auto reply = channel->Call({kFramePing, 0, {}}, 5000)) {
        FrameReader r(reply->body);
        info.running = r.U32(&info.pid);
      }
    }
    out.push_back(info);
  }
  return out;
}

bool StartService(std::string_view name, std::string* error) {
  return ServiceChannel::Connect(name, true, error) != nullptr;
}

bool StopService(std::string_view name, std::string* error) {
  auto channel = ServiceChannel::Connect(name, false, nullptr);
  if (!channel) return true;  // not running
  if (!channel->Call({kFrameStop, 0, {}}, 10000)) {
    *error = "the " + std::string(name) + " service did not answer";
    return false;
  }
  auto path = ServiceSocketPath(name);
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::filesystem::exists(path) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace mfp::platform
