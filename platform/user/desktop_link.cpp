// The machine-wide desktop, its link half: every process that has windows
// serves requests of the others on a socket of its own (platform/ipc):
// sent, posted and notified messages for its windows (the data of
// WM_COPYDATA and of the text messages copied for the call), descriptions
// of its windows, and scripted input. The server thread never waits for a
// window's thread: messages are queued there and answered when handled.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <thread>

#include "platform/ipc/ipc.h"
#include "platform/kernel.h"
#include "platform/user/desktop.h"
#include "platform/user/paint.h"
#include "platform/user/script.h"

namespace mfp::platform::user::desktop {
namespace {

enum Kind : std::uint8_t { kSend = 1, kPost = 2, kNotify = 3, kDescribe = 4, kAct = 5, kTree = 6, kReply = 0x80 };

// How a sent message's parameters cross: as values, or with the data they
// point to copied for the call.
enum class Carry : std::uint8_t { Raw, CopyData, TextIn, TextOut, ItemOut, Refused };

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

std::string AddressOf(const Owner& o) {
  return ipc::Address("desktop", std::to_string(o.pid) + "-" + std::to_string(o.start));
}

std::uint64_t Deadline(DWORD timeout) {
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
  i.id = w.parent ? static_cast<int>(w.id) : 0;
  i.rect = RECT{corner.x, corner.y, corner.x + (w.rect.right - w.rect.left), corner.y + (w.rect.bottom - w.rect.top)};
  i.client = RECT{client.x, client.y, client.x + size.right, client.y + size.bottom};
  i.visible = IsShowing(w);
  i.enabled = !(w.style & WS_DISABLED);
  i.depth = depth;
  return i;
}

void Put(ipc::Writer& out, const WindowInfo& i) {
  out.U32(i.hwnd.value).U32(i.processId).U32(i.threadId).U32(i.parent.value).Text(i.className).Text(i.text);
  out.U32(i.style).U32(i.exStyle).I32(i.id);
  for (LONG v : {i.rect.left, i.rect.top, i.rect.right, i.rect.bottom, i.client.left, i.client.top, i.client.right,
                 i.client.bottom}) {
    out.I32(v);
  }
  out.U8(i.visible).U8(i.enabled).I32(i.depth);
}

WindowInfo Take(ipc::Reader& in) {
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
  i.rect = RECT{in.I32(), in.I32(), in.I32(), in.I32()};
  i.client = RECT{in.I32(), in.I32(), in.I32(), in.I32()};
  i.visible = in.U8() != 0;
  i.enabled = in.U8() != 0;
  i.depth = in.I32();
  return i;
}

std::vector<HWND> ChildrenOf(const Window& w) {
  Guard lock(UserLock());
  return w.children;
}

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
thread_local std::map<LinkKey, std::shared_ptr<ipc::Connection>> t_links;
thread_local std::uint32_t t_nextId = 1;

std::shared_ptr<ipc::Connection> LinkTo(const Owner& o) {
  LinkKey key{o.pid, o.start};
  auto it = t_links.find(key);
  if (it != t_links.end()) return it->second;
  DWORD error = 0;
  std::shared_ptr<ipc::Connection> link = ipc::Connection::Connect(AddressOf(o), static_cast<pid_t>(o.pid), &error);
  if (link) t_links[key] = link;
  return link;
}

void DropLink(const Owner& o) { t_links.erase(LinkKey{o.pid, o.start}); }

// Sends a request and waits for its reply by the deadline, handling what
// is sent to this thread meanwhile when `handleSent`.
std::optional<std::string> Ask(const Owner& o, const std::string& request, std::uint32_t id, std::uint64_t deadline,
                               bool handleSent) {
  auto link = LinkTo(o);
  if (!link) return Fail(ERROR_INVALID_WINDOW_HANDLE, std::optional<std::string>{});
  if (!link->Send(request, deadline)) {
    DropLink(o);
    return Fail(ERROR_TIMEOUT, std::optional<std::string>{});
  }
  std::unique_ptr<Waitable> incoming = handleSent ? IncomingSentWait() : nullptr;
  for (;;) {
    auto& stash = link->stash();
    if (auto it = stash.find(id); it != stash.end()) {
      std::string reply = std::move(it->second);
      stash.erase(it);
      return reply;
    }
    std::string frame;
    auto status = link->Receive(&frame, deadline, incoming.get(), [] { HandleSentMessages(); });
    if (status == ipc::Connection::Status::Frame) {
      ipc::Reader r(frame);
      if (r.U8() != kReply) continue;
      std::uint32_t got = r.U32();
      if (got == id) return frame;
      // A reply to an earlier request that gave up, or to a nested one.
      if (stash.size() > 64) stash.clear();
      stash[got] = std::move(frame);
      continue;
    }
    if (status == ipc::Connection::Status::Timeout) return Fail(ERROR_TIMEOUT, std::optional<std::string>{});
    DropLink(o);
    return Fail(ERROR_INVALID_WINDOW_HANDLE, std::optional<std::string>{});
  }
}

std::uint32_t NextId() { return t_nextId++; }

// ---- The serving side ----

void Reply(const std::shared_ptr<ipc::Connection>& to, const ipc::Writer& reply) {
  to->Send(reply.data(), Deadline(kQueryTimeout));
}

ipc::Writer ReplyHeader(std::uint32_t id) {
  ipc::Writer w;
  w.U8(kReply).U32(id);
  return w;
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
  auto job = std::make_shared<std::function<LRESULT()>>(std::move(body));
  auto m = std::make_shared<SentMessage>();
  m->hwnd = w->hwnd;
  m->message = kRunOnThread;
  m->lParam = reinterpret_cast<LPARAM>(job.get());
  m->unicode = true;
  m->onDone = [job, done = std::move(done)](LRESULT r) { done(r); };
  return QueueSent(w->threadId, m);
}

void HandleSend(ipc::Reader& in, std::uint32_t id, const std::shared_ptr<ipc::Connection>& from) {
  HWND hwnd(in.U32());
  UINT message = in.U32();
  WPARAM wParam = static_cast<WPARAM>(in.U64());
  LPARAM lParam = static_cast<LPARAM>(in.I64());
  auto carry = static_cast<Carry>(in.U8());
  auto data = std::make_shared<Carried>();
  if (carry == Carry::CopyData) {
    data->copy.dwData = static_cast<ULONG_PTR>(in.U64());
    data->bytes = in.Bytes();
  } else if (carry == Carry::TextIn) {
    data->text = in.Text(kMaxText);
  } else if (carry == Carry::TextOut) {
    wParam = std::min<WPARAM>(wParam, kMaxText);
  }
  auto refuse = [&] {
    ipc::Writer r = ReplyHeader(id);
    r.U8(0).I64(0).Text(u"");
    Reply(from, r);
  };
  auto w = Find(hwnd);
  if (!in.ok() || !w || carry == Carry::Refused) return refuse();
  auto body = [hwnd, message, wParam, lParam, carry, data]() -> LRESULT {
    switch (carry) {
      case Carry::CopyData:
        data->copy.cbData = static_cast<DWORD>(data->bytes.size());
        data->copy.lpData = data->bytes.empty() ? nullptr : data->bytes.data();
        return Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(&data->copy), true);
      case Carry::TextIn:
        return Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(data->text.c_str()), true);
      case Carry::TextOut: {
        std::u16string buffer(wParam + 1, u'\0');
        LRESULT r = Deliver(hwnd, message, wParam, reinterpret_cast<LPARAM>(buffer.data()), true);
        data->out = buffer.c_str();
        return r;
      }
      case Carry::ItemOut: {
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
    ipc::Writer reply = ReplyHeader(id);
    reply.U8(1).I64(r).Text(data->out);
    Reply(from, reply);
  });
  if (!queued) refuse();
}

void Handle(const std::string& frame, const std::shared_ptr<ipc::Connection>& from) {
  ipc::Reader in(frame);
  auto kind = static_cast<Kind>(in.U8());
  std::uint32_t id = in.U32();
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
      if (!in.ok() || !w || CarriesPointer(message)) return;
      if (kind == kPost) {
        QueuePosted(w->threadId, MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
      } else {
        QueueSent(w->threadId, Notification(hwnd, message, wParam, lParam, true));
      }
      return;
    }
    case kDescribe: {
      HWND hwnd(in.U32());
      auto w = in.ok() ? Find(hwnd) : nullptr;
      ipc::Writer reply = ReplyHeader(id);
      reply.U8(w ? 1 : 0);
      if (w) {
        Put(reply, InfoOf(*w, 0));
        auto children = ChildrenOf(*w);
        reply.U32(static_cast<std::uint32_t>(children.size()));
        for (HWND c : children) reply.U32(c.value);
      }
      Reply(from, reply);
      return;
    }
    case kAct: {
      HWND hwnd(in.U32());
      std::string verb = in.Bytes(64);
      std::u16string text = in.Text(kMaxText);
      int number = in.I32();
      auto answer = [from, id](bool ok, const std::string& error) {
        ipc::Writer reply = ReplyHeader(id);
        reply.U8(ok ? 1 : 0).Bytes(error);
        Reply(from, reply);
      };
      if (!in.ok()) return answer(false, "bad request");
      if (verb == "render") {
        // Painting happens on the window's thread; the answer follows it.
        auto w = Find(hwnd);
        if (!w) return answer(false, "no such window");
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
      if (ok && act) act();
      return;
    }
    case kTree: {
      bool children = in.U8() != 0;
      auto windows = LocalTree(children);
      ipc::Writer reply = ReplyHeader(id);
      reply.U32(static_cast<std::uint32_t>(windows.size()));
      for (auto& w : windows) Put(reply, w);
      Reply(from, reply);
      return;
    }
    default:
      return;
  }
}

void ServeLoop(std::unique_ptr<ipc::Listener> listener) {
  std::vector<std::shared_ptr<ipc::Connection>> links;
  for (;;) {
    std::vector<pollfd> fds{{listener->fd(), POLLIN, 0}};
    for (auto& l : links) fds.push_back({l->fd(), POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::vector<std::shared_ptr<ipc::Connection>> keep;
    if (fds[0].revents & POLLIN) {
      while (auto link = listener->Accept()) keep.push_back(std::move(link));
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      auto& link = links[i - 1];
      if (!fds[i].revents) {
        keep.push_back(link);
        continue;
      }
      std::vector<std::string> frames;
      auto status = link->Pump(&frames);
      for (auto& f : frames) Handle(f, link);
      if (status != ipc::Connection::Status::Closed && status != ipc::Connection::Status::Bad) keep.push_back(link);
    }
    links.swap(keep);
  }
}

}  // namespace

void Serve() {
  static std::mutex lock;
  static std::uint32_t servingFor = 0;
  std::lock_guard guard(lock);
  const Owner& me = Self();
  if (servingFor == me.pid) return;
  DWORD error = 0;
  auto listener = ipc::Listener::Bind(AddressOf(me), &error);
  if (!listener) {
    std::fprintf(stderr, "desktop: windows of this process cannot be reached by others (error %u)\n", error);
    return;
  }
  servingFor = me.pid;
  std::thread(ServeLoop, std::move(listener)).detach();
}

bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout, LRESULT* result) {
  auto owner = ForeignOwner(hwnd);
  if (!owner) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  Carry carry = CarryOf(message);
  if (carry == Carry::Refused) return Fail(ERROR_INVALID_PARAMETER, false);
  std::uint32_t id = NextId();
  ipc::Writer out;
  out.U8(kSend).U32(id).U32(hwnd.value).U32(message).U64(wParam).I64(lParam).U8(static_cast<std::uint8_t>(carry));
  if (carry == Carry::CopyData) {
    const auto* copy = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
    out.U64(copy ? copy->dwData : 0);
    out.Bytes(copy && copy->lpData ? std::string_view(static_cast<const char*>(copy->lpData), copy->cbData)
                                   : std::string_view());
  } else if (carry == Carry::TextIn) {
    std::u16string text = !lParam ? std::u16string()
                                  : unicode ? std::u16string(reinterpret_cast<const char16_t*>(lParam))
                                            : AnsiToUtf16(reinterpret_cast<const char*>(lParam));
    out.Text(text);
  }
  auto reply = Ask(*owner, out.data(), id, Deadline(timeout), true);
  if (!reply) return false;
  ipc::Reader in(*reply);
  in.U8();
  in.U32();
  bool ok = in.U8() != 0;
  LRESULT r = static_cast<LRESULT>(in.I64());
  std::u16string text = in.Text(kMaxText);
  if (!in.ok() || !ok) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  if ((carry == Carry::TextOut || carry == Carry::ItemOut) && lParam && r >= 0) {
    // The caller's buffer, in its own character set.
    std::size_t room = carry == Carry::TextOut ? wParam : (unicode ? text.size() : Utf16ToAnsi(text).size()) + 1;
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
  auto owner = ForeignOwner(hwnd);
  if (!owner) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  auto link = LinkTo(*owner);
  if (!link) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  ipc::Writer out;
  out.U8(notify ? kNotify : kPost).U32(NextId()).U32(hwnd.value).U32(message).U64(wParam).I64(lParam);
  if (!link->Send(out.data(), Deadline(kSendTimeout))) {
    DropLink(*owner);
    return Fail(ERROR_TIMEOUT, false);
  }
  return true;
}

std::optional<Remote> Describe(HWND hwnd) {
  auto owner = ForeignOwner(hwnd);
  if (!owner) return std::nullopt;
  std::uint32_t id = NextId();
  ipc::Writer out;
  out.U8(kDescribe).U32(id).U32(hwnd.value);
  auto reply = Ask(*owner, out.data(), id, Deadline(kQueryTimeout), false);
  if (!reply) return std::nullopt;
  ipc::Reader in(*reply);
  in.U8();
  in.U32();
  if (!in.U8()) return std::nullopt;
  Remote r;
  r.info = Take(in);
  std::uint32_t n = in.U32();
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
  std::uint32_t id = NextId();
  ipc::Writer out;
  out.U8(kAct).U32(id).U32(hwnd.value).Bytes(verb).Text(text).I32(number);
  auto reply = Ask(*owner, out.data(), id, Deadline(verb == "render" ? kRenderTimeout : kQueryTimeout), false);
  if (!reply) {
    if (error) *error = GetLastError() == ERROR_TIMEOUT ? "its process did not answer in time" : "its process is gone";
    return false;
  }
  ipc::Reader in(*reply);
  in.U8();
  in.U32();
  bool ok = in.U8() != 0;
  std::string why = in.Bytes(4096);
  if (error) *error = in.ok() ? why : "bad answer";
  return ok && in.ok();
}

std::vector<WindowInfo> Everything(bool children) {
  std::vector<WindowInfo> out = LocalTree(children);
  // The other processes describe their own windows; one that does not
  // answer is shown as the machine's list knows it.
  std::vector<Owner> asked;
  for (auto& listed : OtherTopLevelWindows()) {
    bool done = std::any_of(asked.begin(), asked.end(), [&](const Owner& o) {
      return o.pid == listed.owner.pid && o.start == listed.owner.start;
    });
    if (done) continue;
    asked.push_back(listed.owner);
    std::uint32_t id = NextId();
    ipc::Writer request;
    request.U8(kTree).U32(id).U8(children ? 1 : 0);
    auto reply = Ask(listed.owner, request.data(), id, Deadline(kQueryTimeout), false);
    if (reply) {
      ipc::Reader in(*reply);
      in.U8();
      in.U32();
      std::uint32_t n = in.U32();
      std::vector<WindowInfo> theirs;
      for (std::uint32_t i = 0; i < n && in.ok(); ++i) theirs.push_back(Take(in));
      if (in.ok()) {
        out.insert(out.end(), theirs.begin(), theirs.end());
        continue;
      }
    }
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
  if (!s.empty() && end && *end == 0 && value > 0 && value <= 0xFFFFFFFFull) {
    HWND h(static_cast<std::uint32_t>(value));
    if (IsWindow(h)) return h;
  }
  return FindWindowW(nullptr, Utf8ToUtf16(s).c_str());
}

}  // namespace mfp::platform
