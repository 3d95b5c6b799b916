// The machine-wide desktop, its link half: every process that has windows
// serves requests of the others on an endpoint of its own
// (platform/service/endpoint.h):
// sent, posted and notified messages for its windows (the data of
// WM_COPYDATA and of the text messages copied for the call), descriptions
// of its windows, and scripted input. The server thread never waits for a
// window's thread: messages are queued there and answered when handled.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kernel/errors.h"
#include "platform/kernel/kernel.h"
#include "platform/service/endpoint.h"
#include "platform/user/desktop.h"
#include "platform/user/paint.h"
#include "platform/user/script.h"

namespace mfp::platform::user::desktop {
namespace {

// The numbers travel as frame types between processes, so both sides must agree on them. kPost and
// kNotify get no reply; for the other requests a kReply frame carries back the request's id.
enum Kind : std::uint32_t { kSend = 1, kPost = 2, kNotify = 3, kDescribe = 4, kAct = 5, kTree = 6, kReply = 0x80 };

// How a sent message's parameters cross: as values, or with the data they
// point to copied for the call.
enum class Carry : std::uint8_t { Raw, CopyData, TextIn, TextOut, ItemOut, Refused };

// The messages that have a way to cross are tested first, so CarriesPointer decides just for the
// rest: a pointer with no copying rule here is refused, because the address would mean nothing in
// the other process.
Carry CarryOf(UINT m) {
  if (m == WM_COPYDATA) return Carry::CopyData;
  if (m == WM_GETTEXT) return Carry::TextOut;
  if (m == CB_GETLBTEXT || m == LB_GETTEXT) return Carry::ItemOut;
  if (CarriesTextIn(m)) return Carry::TextIn;
  return CarriesPointer(m) ? Carry::Refused : Carry::Raw;
}

constexpr std::size_t kMaxText = 1u << 20;  // characters of a text that crosses
constexpr DWORD kQueryTimeout = 5000;
constexpr DWORD kRenderTimeout = 30000;

// Pid 1234 started at 567 gives "1234-567". The start time keeps a reused pid from getting a dead
// process's name, and Serve splits the name at the dash to get both numbers back.
std::string NameOf(const Owner& o) { return std::to_string(o.pid) + "-" + std::to_string(o.start); }

std::filesystem::path AddressOf(const Owner& o) { return endpoint::Address("desktop", NameOf(o)); }

// Reads a body's fields in order; a field past the end fails the reader,
// and every later field reads as zero or empty.
class In {
 public:
  explicit In(std::string_view body) : r_(body) {}
  std::uint8_t U8() { return Read<std::uint8_t>(&FrameReader::U8); }
  std::uint32_t U32() { return Read<std::uint32_t>(&FrameReader::U32); }
  std::uint64_t U64() { return Read<std::uint64_t>(&FrameReader::U64); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() { return static_cast<std::int64_t>(U64()); }
  std::string Bytes(std::size_t limit = kMaxFrameBody) {
    std::string v;
    ok_ = ok_ && r_.Bytes(&v, limit);
    return ok_ ? v : std::string();
  }
  std::u16string Text(std::size_t limit) {
    std::u16string v;
    ok_ = ok_ && r_.Text16(&v, limit);
    return ok_ ? v : std::u16string();
  }
  // Check this after the last field read and before using the values: a field that failed reads as
  // zero, which otherwise looks like a genuine zero.
  bool ok() const { return ok_; }

 private:
  template <typename T>
  T Read(bool (FrameReader::*field)(T*)) {
    T v = 0;
    // The && stops at the first failure, so the reader is not touched again once a field could not
    // be read.
    ok_ = ok_ && (r_.*field)(&v);
    return ok_ ? v : T{};
  }
  FrameReader r_;
  bool ok_ = true;
};

FrameWriter& PutI32(FrameWriter& out, std::int32_t v) { return out.U32(static_cast<std::uint32_t>(v)); }
FrameWriter& PutI64(FrameWriter& out, std::int64_t v) { return out.U64(static_cast<std::uint64_t>(v)); }

std::uint64_t Deadline(DWORD timeout) {
  // Turns a duration into a point on the platform clock. INFINITE needs its own case, since adding
  // its value as milliseconds would give a deadline some 49 days away.
  return timeout == INFINITE ? UINT64_MAX : WaitEngine::Get().Now() + timeout;
}

// ---- Window descriptions ----

WindowInfo InfoOf(const Window& w, int depth) {
  WindowInfo i;
  POINT corner = WindowCornerOnScreen(w);
  POINT client = ClientOriginOnScreen(w);
  RECT size = ClientRectOf(w);
  Guard lock(UserLock());
  i.hwnd = w.hwnd;
  i.processId = static_cast<std::uint32_t>(::getpid());
  i.threadId = w.threadId;
  i.parent = w.parent;
  i.className = w.cls->name;
  i.text = w.text;
  i.style = w.style;
  i.exStyle = w.exStyle;
  // A window without a parent reports 0, whatever its id field holds.
  i.id = w.parent ? static_cast<int>(w.id) : 0;
  // The size comes from w.rect and the position from the screen corner: a rect of 10,20 to 110,70
  // whose corner is at 300,400 on the screen becomes 300,400 to 400,450.
  i.rect = RECT{corner.x, corner.y, corner.x + (w.rect.right - w.rect.left), corner.y + (w.rect.bottom - w.rect.top)};
  i.client = RECT{client.x, client.y, client.x + size.right, client.y + size.bottom};
  i.visible = IsShowing(w);
  i.enabled = !(w.style & WS_DISABLED);
  i.depth = depth;
  return i;
}

// The fields carry no tags, so Take must read exactly this order and these widths; change both
// together.
void Put(FrameWriter& out, const WindowInfo& i) {
  out.U32(i.hwnd.value).U32(i.processId).U32(i.threadId).U32(i.parent.value).Text16(i.className).Text16(i.text);
  PutI32(out.U32(i.style).U32(i.exStyle), i.id);
  for (LONG v : {i.rect.left, i.rect.top, i.rect.right, i.rect.bottom, i.client.left, i.client.top, i.client.right,
                 i.client.bottom}) {
    PutI32(out, v);
  }
  PutI32(out.U8(i.visible).U8(i.enabled), i.depth);
}

WindowInfo Take(In& in) {
  WindowInfo i;
  i.hwnd = HWND(in.U32());
  i.processId = in.U32();
  i.threadId = in.U32();
  i.parent = HWND(in.U32());
  i.className = in.Text(1024);
  i.text = in.Text(kMaxText);
  i.style = in.U32();
  i.exStyle = in.U32();
  i.id = in.I32();
  // Braced initializers are evaluated left to right, so the four reads fill left, top, right and
  // bottom in the order Put wrote them. Ordinary function arguments would not promise that.
  i.rect = RECT{in.I32(), in.I32(), in.I32(), in.I32()};
  i.client = RECT{in.I32(), in.I32(), in.I32(), in.I32()};
  i.visible = in.U8() != 0;
  i.enabled = in.U8() != 0;
  i.depth = in.I32();
  return i;
}

// Hands out a copy made under the lock, so that callers can walk the children without holding it
// while other threads change the list.
std::vector<HWND> ChildrenOf(const Window& w) {
  Guard lock(UserLock());
  return w.children;
}

// Adds a window before its children, with depth 0 for the top-level window, 1 for its children and
// so on. A child destroyed since the list was copied is no longer found and is left out.
void AddTree(const WindowPtr& w, int depth, std::vector<WindowInfo>* out) {
  out->push_back(InfoOf(*w, depth));
  for (HWND c : ChildrenOf(*w)) {
    if (auto child = Find(c)) AddTree(child, depth + 1, out);
  }
}

// This process's top-level windows, each followed by its children.
std::vector<WindowInfo> LocalTree(bool children) {
  std::vector<WindowInfo> out;
  for (auto& w : AllWindows()) {
    if (!IsTopLevel(*w) || w->destroying) continue;
    if (children) {
      AddTree(w, 0, &out);
    } else {
      out.push_back(InfoOf(*w, 0));
    }
  }
  return out;
}

// ---- The asking side ----

using LinkKey = std::pair<std::uint32_t, std::uint64_t>;
// Links belong to one thread, so a thread reads its replies without competing with others for the
// same connection. The start time in the key keeps a new process with a reused pid from getting
// the old link.
thread_local std::map<LinkKey, std::shared_ptr<endpoint::Connection>> t_links;
// Ids need to differ just among the requests of one thread, because its links are not shared with
// other threads for asking.
thread_local std::uint32_t t_nextId = 1;

// A cached link is returned without testing it, so a peer that has ended shows up when the link is
// used; the caller then calls DropLink, and the next LinkTo connects afresh. Null means that no
// connection could be made.
std::shared_ptr<endpoint::Connection> LinkTo(const Owner& o) {
  LinkKey key{o.pid, o.start};
  auto it = t_links.find(key);
  if (it != t_links.end()) return it->second;
  DWORD error = 0;
  std::shared_ptr<endpoint::Connection> link = endpoint::Connection::Connect(AddressOf(o), static_cast<pid_t>(o.pid), &error);
  if (link) t_links[key] = link;
  return link;
}

// Gives up this thread's reference only. A caller still holding the link, or an entry in
// NotReading::filled, keeps the connection alive.
void DropLink(const Owner& o) { t_links.erase(LinkKey{o.pid, o.start}); }

// Posts never keep the poster waiting long (a printing thread posts every
// row to the status window): a process that does not read what is posted
// to it costs one short wait, and from then on its posts fail at once
// (ERROR_TIMEOUT), on every link of this process to it, until it has read
// what filled the link that waited.
constexpr DWORD kPostTimeout = 500;

// Shared by the threads of this process, hence the lock. Holding the link itself keeps its
// descriptor open for polling even after the thread that filled it has dropped it.
struct NotReading {
  std::mutex lock;
  std::map<LinkKey, std::shared_ptr<endpoint::Connection>> filled;  // by owner: the link that filled up
};
NotReading& Slow() {
  static auto* slow = new NotReading;  // never destroyed: posts may come at exit
  return *slow;
}

// The link takes a frame again (or its peer is gone, which the next write
// tells).
bool Writable(const endpoint::Connection& link) {
  pollfd p{link.fd(), POLLOUT, 0};
  // The time-out of 0 samples the state without waiting. poll also reports POLLERR and POLLHUP
  // though only POLLOUT is asked for, which is how a gone peer counts as writable.
  return ::poll(&p, 1, 0) > 0;
}

// The difference matters to Post: after Broken it looks for the owner again, after NotReading it
// gives up at once.
enum class PostResult { Taken, NotReading, Broken };

PostResult PostOn(const Owner& o, const std::shared_ptr<endpoint::Connection>& link, const Frame& frame) {
  const LinkKey key{o.pid, o.start};
  auto& slow = Slow();
  {
    std::lock_guard guard(slow.lock);
    if (auto it = slow.filled.find(key); it != slow.filled.end()) {
      // The link tested is the one that filled up, not necessarily the caller's. If thread A
      // waited 500 ms in vain, thread B fails here at once on its own link, until A's link takes
      // data again and the entry is erased.
      if (!Writable(*it->second)) return PostResult::NotReading;
      slow.filled.erase(it);
    }
  }
  // The lock is not held here: the write may wait up to kPostTimeout, and posters to other
  // processes would have to wait with it.
  const auto sent = link->Put(frame, Deadline(kPostTimeout));
  if (sent == endpoint::Connection::Sent::Full) {
    std::lock_guard guard(slow.lock);
    slow.filled[key] = link;
    return PostResult::NotReading;
  }
  return sent == endpoint::Connection::Sent::Whole ? PostResult::Taken : PostResult::Broken;
}

// Sends a request and waits for its reply by the deadline, handling what
// is sent to this thread meanwhile when `handleSent`.
std::optional<Frame> Ask(const Owner& o, const Frame& request, std::uint64_t deadline, bool handleSent) {
  // On failure the last error tells the caller what happened: ERROR_INVALID_WINDOW_HANDLE when
  // there is no connection or it broke, ERROR_TIMEOUT when the request or its reply took too long.
  auto link = LinkTo(o);
  if (!link) return Fail(ERROR_INVALID_WINDOW_HANDLE, std::optional<Frame>{});
  if (!link->Send(request, deadline)) {
    DropLink(o);
    return Fail(ERROR_TIMEOUT, std::optional<Frame>{});
  }
  const std::uint32_t id = request.id;
  // Handling sent messages while waiting prevents a deadlock: if a window here sends to another
  // process, and the handler there sends back to this thread, that second message must be handled
  // before the first reply can come.
  std::unique_ptr<Waitable> incoming = handleSent ? IncomingSentWait() : nullptr;
  for (;;) {
    auto& stash = link->stash();
    // Looked at on every turn, because HandleSentMessages may run a nested Ask on this same link.
    // That one can read the reply awaited here, and it leaves it in the stash under its id.
    if (auto it = stash.find(id); it != stash.end()) {
      Frame reply = std::move(it->second);
      stash.erase(it);
      return reply;
    }
    Frame frame;
    auto status = link->Receive(&frame, deadline, incoming.get(), [] { HandleSentMessages(); });
    if (status == endpoint::Connection::Status::Frame) {
      if (frame.type != kReply) continue;
      if (frame.id == id) return frame;
      // A reply to an earlier request that gave up, or to a nested one.
      if (stash.size() > 64) stash.clear();
      stash[frame.id] = std::move(frame);
      continue;
    }
    // The link is kept after a time-out. Should the reply still arrive, a later Ask sees an id
    // that is not its own and stashes it instead of taking it for its answer.
    if (status == endpoint::Connection::Status::Timeout) return Fail(ERROR_TIMEOUT, std::optional<Frame>{});
    DropLink(o);
    return Fail(ERROR_INVALID_WINDOW_HANDLE, std::optional<Frame>{});
  }
}

std::uint32_t NextId() { return t_nextId++; }

// ---- The serving side ----

void Reply(const std::shared_ptr<endpoint::Connection>& to, std::uint32_t id, FrameWriter& body) {
  // The result of the write is ignored: an asker that gets no reply finds out through its own
  // deadline or the closed link.
  to->Send(Frame{kReply, id, body.Take()}, Deadline(kQueryTimeout));
}

// The data a sent message points to, kept on this side for the call.
struct Carried {
  COPYDATASTRUCT copy{};
  std::string bytes;
  std::u16string text;
  std::u16string out;
};

// Runs a job on the window's thread; `done` answers when it is over.
bool RunOnWindowThread(const WindowPtr& w, std::function<LRESULT()> body, std::function<void(LRESULT)> done) {
  // Only the raw address of the job fits into lParam, so the onDone callback holds the shared
  // pointer that keeps the job alive as long as the message. When this returns false, the caller
  // has to answer the request itself.
  auto job = std::make_shared<std::function<LRESULT()>>(std::move(body));
  auto m = std::make_shared<SentMessage>();
  m->hwnd = w->hwnd;
  m->message = kRunOnThread;
  m->lParam = reinterpret_cast<LPARAM>(job.get());
  m->unicode = true;
  m->onDone = [job, done = std::move(done)](LRESULT r) { done(r); };
  return QueueSent(w->threadId, m);
}

// Reads the fields in the order Send wrote them, queues the call for the window's thread and
// returns. The reply is written by the completion callback, or by refuse when the call cannot be
// made.
void HandleSend(In& in, std::uint32_t id, const std::shared_ptr<endpoint::Connection>& from) {
  HWND hwnd(in.U32());
  UINT message = in.U32();
  WPARAM wParam = static_cast<WPARAM>(in.U64());
  LPARAM lParam = static_cast<LPARAM>(in.I64());
  auto carry = static_cast<Carry>(in.U8());
  // Shared by the job and its completion callback, which may both run after this function has
  // returned.
  auto data = std::make_shared<Carried>();
  if (carry == Carry::CopyData) {
    data->copy.dwData = static_cast<ULONG_PTR>(in.U64());
    data->bytes = in.Bytes();
  } else if (carry == Carry::TextIn) {
    data->text = in.Text(kMaxText);
  } else if (carry == Carry::TextOut) {
    // Bounds the buffer allocated below: a request for 5000000 characters is cut to 1048576. It
    // also keeps wParam + 1 from wrapping to 0 for the largest value.
    wParam = std::min<WPARAM>(wParam, kMaxText);
  }
  auto refuse = [&] {
    FrameWriter r;
    // The same three fields as a successful reply, status, result and text, since Send reads all
    // of them before it looks at the status.
    PutI64(r.U8(0), 0).Text16(u"");
    Reply(from, id, r);
  };
  auto w = Find(hwnd);
  if (!in.ok() || !w || carry == Carry::Refused) return refuse();
  auto body = [hwnd, message, wParam, lParam, carry, data]() -> LRESULT {
    switch (carry) {
      case Carry::CopyData:
        // The sender's lpData is an address in its own process, so the structure is rebuilt here
        // around the copied bytes, with a null pointer when there are none.
        data->copy.cbData = static_cast<DWORD>(data->bytes.size());
        data->copy.lpData = data->bytes.empty() ? nullptr : data->bytes.data();
        return Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(&data->copy), true);
      case Carry::TextIn:
        return Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(data->text.c_str()), true);
      case Carry::TextOut: {
        // The extra element stays zero if the window fills all wParam characters, so the copy
        // below finds an end. With wParam 0 the buffer is a single terminator and the text is
        // empty.
        std::u16string buffer(wParam + 1, u'\0');
        LRESULT r = Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(buffer.data()), true);
        data->out = buffer.c_str();
        return r;
      }
      case Carry::ItemOut: {
        // These messages pass no buffer size, so the length is asked first: an item of 5
        // characters gets a buffer of 6. A negative answer is passed on as the error, and a length
        // above kMaxText becomes -1.
        LRESULT n = Deliver(hwnd, message == CB_GETLBTEXT ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, wParam, 0, true);
        if (n < 0 || static_cast<std::size_t>(n) > kMaxText) return n < 0 ? n : -1;
        std::u16string buffer(static_cast<std::size_t>(n) + 1, u'\0');
        LRESULT r = Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(buffer.data()), true);
        if (r >= 0) data->out = buffer.c_str();
        return r;
      }
      default:
        return Deliver(hwnd, message, wParam, lParam, true);
    }
  };
  bool queued = RunOnWindowThread(w, body, [from, id, data](LRESULT r) {
    FrameWriter reply;
    PutI64(reply.U8(1), r).Text16(data->out);
    Reply(from, id, reply);
  });
  if (!queued) refuse();
}

// Runs on the server thread, for the frames of a link in the order they were read. A frame of an
// unknown type is ignored without a reply.
void Handle(const Frame& frame, const std::shared_ptr<endpoint::Connection>& from) {
  In in(frame.body);
  auto kind = static_cast<Kind>(frame.type);
  std::uint32_t id = frame.id;
  switch (kind) {
    case kSend:
      HandleSend(in, id, from);
      return;
    case kPost:
    case kNotify: {
      HWND hwnd(in.U32());
      UINT message = in.U32();
      WPARAM wParam = static_cast<WPARAM>(in.U64());
      LPARAM lParam = static_cast<LPARAM>(in.I64());
      auto w = Find(hwnd);
      // A post that cannot be delivered is dropped silently, as its sender waits for nothing. Post
      // refuses pointer messages too; the test here keeps another process's address from reaching
      // a window.
      if (!in.ok() || !w || CarriesPointer(message)) return;
      if (kind == kPost) {
        // The message gets the time of its arrival here, not the time it was posted, and the point
        // 0,0.
        QueuePosted(w->threadId, MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
      } else {
        QueueSent(w->threadId, Notification(hwnd, message, wParam, lParam, true));
      }
      return;
    }
    case kDescribe: {
      HWND hwnd(in.U32());
      auto w = in.ok() ? Find(hwnd) : nullptr;
      FrameWriter reply;
      // For an unknown window this single 0 is the whole reply; Describe stops after reading it.
      // Otherwise the description follows, then the number of children and their handles.
      reply.U8(w ? 1 : 0);
      if (w) {
        Put(reply, InfoOf(*w, 0));
        auto children = ChildrenOf(*w);
        reply.U32(static_cast<std::uint32_t>(children.size()));
        for (HWND c : children) reply.U32(c.value);
      }
      Reply(from, id, reply);
      return;
    }
    case kAct: {
      HWND hwnd(in.U32());
      std::string verb = in.Bytes(64);
      std::u16string text = in.Text(kMaxText);
      int number = in.I32();
      auto answer = [from, id](bool ok, const std::string& error) {
        FrameWriter reply;
        reply.U8(ok ? 1 : 0).Text(error);
        Reply(from, id, reply);
      };
      if (!in.ok()) return answer(false, "bad request");
      if (verb == "render") {
        // Painting happens on the window's thread; the answer follows it.
        auto w = Find(hwnd);
        if (!w) return answer(false, "no such window");
        // Written by the job on the window's thread and read by the callback afterwards, so both
        // hold it; a local string would be gone by then.
        auto why = std::make_shared<std::string>();
        std::filesystem::path png = Utf16ToUtf8(text);
        bool queued = RunOnWindowThread(
            w, [hwnd, png, why]() -> LRESULT { return RenderToPng(hwnd, png, why.get()) ? 1 : 0; },
            [answer, why](LRESULT r) { answer(r != 0, r ? std::string() : *why); });
        if (!queued) answer(false, "the window's thread is gone");
        return;
      }
      std::string error;
      std::function<bool()> act;
      bool ok = LocalAct(hwnd, verb, text, number, &error, &act);
      answer(ok, error);
      // The answer is written before the rest of the action runs, so the asker does not wait for
      // that part and learns nothing of its outcome.
      if (ok && act) act();
      return;
    }
    case kTree: {
      bool children = in.U8() != 0;
      auto windows = LocalTree(children);
      FrameWriter reply;
      reply.U32(static_cast<std::uint32_t>(windows.size()));
      for (auto& w : windows) Put(reply, w);
      Reply(from, id, reply);
      return;
    }
    default:
      return;
  }
}

// One thread serves all links and ends when poll fails for a reason other than a signal. Entry 0
// of fds is the listener and entry i belongs to links[i - 1], so links must not change until the
// round is over; the survivors gather in keep.
void ServeLoop(std::unique_ptr<endpoint::Listener> listener) {
  std::vector<std::shared_ptr<endpoint::Connection>> links;
  for (;;) {
    std::vector<pollfd> fds{{listener->fd(), POLLIN, 0}};
    for (auto& l : links) fds.push_back({l->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<std::shared_ptr<endpoint::Connection>> keep;
    if (fds[0].revents & POLLIN) {
      while (auto link = listener->Accept()) keep.push_back(std::move(link));
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      auto& link = links[i - 1];
      if (!fds[i].revents) {
        keep.push_back(link);
        continue;
      }
      std::vector<Frame> frames;
      auto status = link->Pump(&frames);
      // Frames that came in before the peer closed are still handled, hence before the status is
      // looked at. A pending reply holds its own reference to the link, so dropping it from the
      // list does not destroy it under that reply.
      for (auto& f : frames) Handle(f, link);
      if (status != endpoint::Connection::Status::Closed && status != endpoint::Connection::Status::Bad) keep.push_back(link);
    }
    links.swap(keep);
  }
}

}  // namespace

void Serve() {
  static std::mutex lock;
  // Holds a pid rather than a flag: a forked child inherits these statics but not the server
  // thread, and as its pid differs from the stored one, it does not take itself for already
  // served.
  static std::uint32_t servingFor = 0;
  std::lock_guard guard(lock);
  const Owner& me = Self();
  if (servingFor == me.pid) return;
  // Endpoints of processes that died without removing theirs.
  endpoint::RemoveStale("desktop", [](std::string_view name) {
    // Returns whether the endpoint's process still lives: "1234-567" is looked up as pid 1234 with
    // start 567. A name without a dash cannot come from NameOf and counts as dead.
    Owner o;
    auto dash = name.find('-');
    if (dash == std::string_view::npos) return false;
    o.pid = static_cast<std::uint32_t>(std::strtoul(std::string(name.substr(0, dash)).c_str(), nullptr, 10));
    o.start = std::strtoull(std::string(name.substr(dash + 1)).c_str(), nullptr, 10);
    return Alive(o);
  });
  DWORD error = 0;
  auto listener = endpoint::Listener::Bind(AddressOf(me), &error);
  // servingFor is still unset for this process at this point, so a later call of Serve tries to
  // bind again.
  if (!listener) {
    std::fprintf(stderr, "desktop: windows of this process cannot be reached by others (%s)\n",
                 DescribeError(error).c_str());
    return;
  }
  servingFor = me.pid;
  static std::once_flag atExit;
  std::call_once(atExit, [] { std::atexit([] { ::unlink(AddressOf(Self()).c_str()); }); });
  // Detached because the loop has no stop signal; it lasts until the process ends. Ownership of
  // the listener moves into the thread.
  std::thread(ServeLoop, std::move(listener)).detach();
}

// Blocks until the window has handled the message, meanwhile handling messages sent to this
// thread. `result` must not be null and is written only on success.
bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout, LRESULT* result) {
  auto owner = ForeignOwner(hwnd);
  if (!owner) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  Carry carry = CarryOf(message);
  if (carry == Carry::Refused) return Fail(ERROR_INVALID_PARAMETER, false);
  std::uint32_t id = NextId();
  FrameWriter out;
  PutI64(out.U32(hwnd.value).U32(message).U64(wParam), lParam).U8(static_cast<std::uint8_t>(carry));
  if (carry == Carry::CopyData) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    out.U64(copy ? copy->dwData : 0);
    // A null lpData crosses as empty data, whatever cbData says, so no null pointer is read.
    out.Text(copy && copy->lpData ? std::string_view(static_cast<const char*>(copy->lpData), copy->cbData)
                                  : std::string_view());
  } else if (carry == Carry::TextIn) {
    // Text is converted to UTF-16 on this side, because the owner delivers every sent message as
    // Unicode. A null lParam crosses as empty text.
    std::u16string text = !lParam ? std::u16string()
                                  : unicode ? std::u16string(reinterpret_cast<const char16_t*>(lParam))
                                            : AnsiToUtf16(reinterpret_cast<const char*>(lParam));
    out.Text16(text);
  }
  auto reply = Ask(*owner, Frame{kSend, id, out.Take()}, Deadline(timeout), true);
  if (!reply) return false;
  In in(reply->body);
  bool ok = in.U8() != 0;
  LRESULT r = static_cast<LRESULT>(in.I64());
  std::u16string text = in.Text(kMaxText);
  if (!in.ok() || !ok) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  if ((carry == Carry::TextOut || carry == Carry::ItemOut) && lParam && r >= 0) {
    // The caller's buffer, in its own character set.
    std::size_t room = carry == Carry::TextOut ? wParam : (unicode ? text.size() : Utf16ToAnsi(text).size()) + 1;
    // For WM_GETTEXT the room is the caller's wParam; the item messages state no size, so it is
    // the text's length plus one, counted in the caller's character set: "abc" needs 4. The result
    // then comes from this copy, not from the owner's answer. With a room of 0 nothing is written.
    if (room > 0) {
      if (unicode) {
        r = static_cast<LRESULT>(CopyTruncated<char16_t>(text, reinterpret_cast<char16_t*>(lParam), room));
      } else {
        std::string a = Utf16ToAnsi(text);
        r = static_cast<LRESULT>(CopyTruncated<char>(a, reinterpret_cast<char*>(lParam), room));
      }
    }
  }
  *result = r;
  return true;
}

bool Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool notify) {
  if (CarriesPointer(message)) return Fail(1159 /* ERROR_MESSAGE_SYNC_ONLY */, false);
  FrameWriter out;
  PutI64(out.U32(hwnd.value).U32(message).U64(wParam), lParam);
  const Frame frame{notify ? kNotify : kPost, NextId(), out.Take()};
  // The owner as found for an earlier post, whose link tells whether it
  // still lives; when the link says it is gone, the machine's list is asked.
  for (bool known : {true, false}) {
    // The first round uses the remembered owner without checking it; if its link cannot be opened
    // or breaks, the memory is dropped and the second round looks the owner up afresh. The same
    // frame serves both rounds.
    auto owner = known ? KnownForeignOwner(hwnd) : ForeignOwner(hwnd);
    if (!owner) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
    auto link = LinkTo(*owner);
    if (!link) {
      ForgetForeignOwner(hwnd);
      if (known) continue;
      return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
    }
    switch (PostOn(*owner, link, frame)) {
      // True means that the link took the frame, not that a window got it: the owner drops a post
      // for a window it no longer has.
      case PostResult::Taken: return true;
      case PostResult::NotReading: return Fail(ERROR_TIMEOUT, false);
      case PostResult::Broken: break;
    }
    DropLink(*owner);
    ForgetForeignOwner(hwnd);
    if (!known) return Fail(ERROR_TIMEOUT, false);
  }
  return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
}

std::optional<Remote> Describe(HWND hwnd) {
  auto owner = ForeignOwner(hwnd);
  if (!owner) return std::nullopt;
  auto reply = Ask(*owner, Frame{kDescribe, NextId(), FrameWriter().U32(hwnd.value).Take()}, Deadline(kQueryTimeout),
                   false);
  if (!reply) return std::nullopt;
  In in(reply->body);
  if (!in.U8()) return std::nullopt;
  Remote r;
  r.info = Take(in);
  std::uint32_t n = in.U32();
  // The count comes from the other process, so the loop also stops at the first handle that is
  // missing. A count of 1000 with two handles behind it ends on the third read, and the
  // description is then rejected.
  for (std::uint32_t i = 0; i < n && in.ok(); ++i) r.children.push_back(HWND(in.U32()));
  if (!in.ok()) return std::nullopt;
  return r;
}

bool Act(HWND hwnd, const std::string& verb, const std::u16string& text, int number, std::string* error) {
  auto owner = ForeignOwner(hwnd);
  if (!owner) {
    if (error) *error = "no such window";
    return false;
  }
  FrameWriter out;
  PutI32(out.U32(hwnd.value).Text(verb).Text16(text), number);
  // Rendering gets 30 seconds instead of 5, since its answer waits until the window's thread has
  // painted, while the other verbs are answered straight from the server thread.
  auto reply = Ask(*owner, Frame{kAct, NextId(), out.Take()}, Deadline(verb == "render" ? kRenderTimeout : kQueryTimeout),
                   false);
  if (!reply) {
    if (error) *error = GetLastError() == ERROR_TIMEOUT ? "its process did not answer in time" : "its process is gone";
    return false;
  }
  In in(reply->body);
  bool ok = in.U8() != 0;
  std::string why = in.Bytes(4096);
  if (error) *error = in.ok() ? why : "bad answer";
  // Success needs both a positive status and an answer that could be read to its end.
  return ok && in.ok();
}

std::vector<WindowInfo> Everything(bool children) {
  std::vector<WindowInfo> out = LocalTree(children);
  // The other processes describe their own windows; one that does not
  // answer is shown as the machine's list knows it.
  std::vector<Owner> asked;
  for (auto& listed : OtherTopLevelWindows()) {
    // The list has a row per window, so a process with three windows turns up three times; it is
    // asked at its first row and skipped at the others.
    bool done = std::any_of(asked.begin(), asked.end(), [&](const Owner& o) {
      return o.pid == listed.owner.pid && o.start == listed.owner.start;
    });
    if (done) continue;
    asked.push_back(listed.owner);
    auto reply = Ask(listed.owner, Frame{kTree, NextId(), FrameWriter().U8(children ? 1 : 0).Take()},
                     Deadline(kQueryTimeout), false);
    if (reply) {
      In in(reply->body);
      std::uint32_t n = in.U32();
      std::vector<WindowInfo> theirs;
      // Collected apart from the result, so an answer that breaks off halfway adds nothing and the
      // fallback below does not list the same windows twice.
      for (std::uint32_t i = 0; i < n && in.ok(); ++i) theirs.push_back(Take(in));
      if (in.ok()) {
        out.insert(out.end(), theirs.begin(), theirs.end());
        continue;
      }
    }
    // Adds all listed windows of this owner at once, because its later rows are skipped as already
    // asked. Children, client area and extended style are not in these rows, so they are missing
    // even when `children` is set.
    for (auto& row : OtherTopLevelWindows()) {
      if (row.owner.pid != listed.owner.pid || row.owner.start != listed.owner.start) continue;
      WindowInfo i;
      i.hwnd = row.hwnd;
      i.processId = row.owner.pid;
      i.threadId = row.threadId;
      i.className = row.className;
      i.text = row.caption;
      i.style = row.style;
      i.rect = row.rect;
      i.visible = row.visible;
      i.enabled = !(row.style & WS_DISABLED);
      out.push_back(i);
    }
  }
  return out;
}

}  // namespace mfp::platform::user::desktop

namespace mfp::platform {

std::vector<WindowInfo> DesktopWindows(bool children) { return user::desktop::Everything(children); }

HWND FindDesktopWindow(std::string_view name) {
  std::string s(name);
  char* end = nullptr;
  unsigned long long value = std::strtoull(s.c_str(), &end, 0);
  // The whole string must be a number that fits a handle: "0x40000010" and "1073741840" name the
  // same one, while "12abc", 0 and anything above 32 bits are taken as captions. Base 0 also reads
  // a leading 0 as octal, so "010" is 8.
  if (!s.empty() && end && *end == 0 && value > 0 && value <= 0xFFFFFFFFull) {
    HWND h(static_cast<std::uint32_t>(value));
    if (IsWindow(h)) return h;
  }
  // Also reached by a number that is no window's handle, so a window whose caption is "42" can
  // still be found. The null class name matches windows of any class.
  return FindWindowW(nullptr, Utf8ToUtf16(s).c_str());
}

}  // namespace mfp::platform
