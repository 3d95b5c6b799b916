// Thread message queues: sent messages (handled while the sender waits),
// posted and input messages, WM_QUIT, WM_PAINT for invalid windows and
// WM_TIMER for due timers, in that order, as the original retrieves them.
#include <algorithm>
#include <unordered_map>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sync.h"
#include "platform/user/desktop.h"
#include "platform/user/user_internal.h"

namespace mfp::platform::user {
namespace {

// due is a point in time on the wait engine's clock, while interval is a length; Retrieve compares
// due with Now() and moves it on when it hands the tick out.
struct Timer {
  HWND hwnd{};
  UINT_PTR id = 0;
  UINT interval = 0;
  std::uint64_t due = 0;
  TIMERPROC proc = nullptr;
};

struct ThreadQueue {
  DWORD threadId = 0;
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  // A flag rather than a posted message, so that WM_QUIT can be held back until no matching posted
  // message is left.
  bool quit = false;
  int quitCode = 0;
  // Says only that some window may need painting. FindPaintable does the real search, and Retrieve
  // clears the flag when an unfiltered search finds nothing.
  bool paintHint = false;
  std::vector<Timer> timers;
  HWND focus{};
  bool alive = true;
  bool idleMarked = false;
};
using QueuePtr = std::shared_ptr<ThreadQueue>;

// Queues by thread id; every field is guarded by the wait engine's lock.
std::unordered_map<DWORD, QueuePtr>& Queues() {
  // The map is never deleted, so a QueueHolder destructor that runs late in the process can still
  // look up its queue.
  static auto* queues = new std::unordered_map<DWORD, QueuePtr>;
  return *queues;
}

// Sharing the wait engine's mutex lets a queue change and the NotifyLocked that announces it
// happen under one lock.
std::mutex& EngineLock() { return WaitEngine::Get().mutex(); }

// The caller must hold EngineLock. The result is null for a thread that never needed a queue or
// whose queue has ended.
QueuePtr QueueOfLocked(DWORD threadId) {
  auto& queues = Queues();
  auto it = queues.find(threadId);
  return it == queues.end() ? nullptr : it->second;
}

// The thread's queue lives while the thread does; its end takes the
// thread's windows with it.
struct QueueHolder {
  QueuePtr queue;
  ~QueueHolder() {
    // Does nothing if EndThisThreadsQueue has already run, since that leaves the pointer empty.
    if (queue) ThreadQueueEnded(queue->threadId);
  }
};
thread_local QueueHolder t_queue;
// A depth, not a flag: a handler that waits for a reply of its own can handle further sent
// messages inside the first.
thread_local int t_inSend = 0;
thread_local DWORD t_messageTime = 0;

// A thread made by CreateThread drops its windows before its end is
// signalled, so that whoever waited for it finds them gone.
void EndThisThreadsQueue() {
  if (!t_queue.queue) return;
  // The id is taken before the pointer is reset. The reset also keeps the QueueHolder destructor
  // from ending the queue a second time.
  DWORD id = t_queue.queue->threadId;
  t_queue.queue.reset();
  ThreadQueueEnded(id);
}

// Creates the queue on first use and enters it in the map, after which other threads can send and
// post to this one. Until then QueueSent and QueuePosted refuse the thread.
ThreadQueue& MyQueue() {
  if (!t_queue.queue) {
    AddThreadExitHook(EndThisThreadsQueue);
    auto q = std::make_shared<ThreadQueue>();
    q->threadId = GetCurrentThreadId();
    {
      std::lock_guard lock(EngineLock());
      Queues()[q->threadId] = q;
    }
    t_queue.queue = q;
  }
  return *t_queue.queue;
}

bool InRange(UINT message, UINT min, UINT max) {
  // A range of 0 to 0 means no message filter.
  if (min == 0 && max == 0) return true;
  if (min > max) return true;
  return message >= min && message <= max;
}

// A window filter takes the window and everything inside it; -1 takes the
// thread's own messages (no window).
bool WindowMatches(HWND filter, HWND hwnd) {
  if (!filter) return true;
  if (filter == (HWND)-1) return !hwnd;
  return hwnd == filter || IsChild(filter, hwnd);
}

// The thread waits for input: signalled by a sent message, a posted one
// the filter takes (for a window filter: the window or one inside it),
// WM_QUIT or a window to paint.
class QueueWait : public Waitable {
 public:
  QueueWait(const ThreadQueue& q, HWND filter, UINT min, UINT max)
      : Waitable(ObjectKind::Other), q_(q), filter_(filter), min_(min), max_(max) {
    if (filter_ && filter_ != (HWND)-1) {
      windows_.push_back(filter_);
      // Children are appended while the loop runs, so it reaches every level below the filter
      // window. It goes by index because the insert may move the vector's storage. The list is
      // built here since IsSignaled looks at the queue under the engine's lock, and the user lock
      // must be taken before that one.
      for (std::size_t i = 0; i < windows_.size(); ++i) {
        auto w = Find(windows_[i]);
        if (!w) continue;
        Guard lock(UserLock());
        windows_.insert(windows_.end(), w->children.begin(), w->children.end());
      }
    }
  }
  bool IsSignaled(DWORD) const override {
    // A window waiting for paint wakes only a wait whose range takes
    // WM_PAINT: a wait for timers alone sleeps until one is due.
    if (!q_.sent.empty() || q_.quit || (q_.paintHint && InRange(WM_PAINT, min_, max_))) return true;
    for (const MSG& m : q_.posted) {
      if (!InRange(m.message, min_, max_)) continue;
      if (!filter_) return true;
      if (filter_ == (HWND)-1 ? !m.hwnd : std::find(windows_.begin(), windows_.end(), m.hwnd) != windows_.end()) {
        return true;
      }
    }
    return false;
  }
  bool IsIdleWait() const override { return true; }

 private:
  const ThreadQueue& q_;
  HWND filter_;
  UINT min_, max_;
  std::vector<HWND> windows_;
};

// A sender waits for its reply, handling what is sent to it meanwhile.
class ReplyWait : public Waitable {
 public:
  ReplyWait(const SentMessage& m, const ThreadQueue& q) : Waitable(ObjectKind::Other), m_(m), q_(q) {}
  // Waking for incoming messages prevents a deadlock: if thread A sends to B and B's handler sends
  // back to A, A must answer before B can finish and reply.
  bool IsSignaled(DWORD) const override { return m_.done || !q_.sent.empty() || !q_.alive; }

 private:
  const SentMessage& m_;
  const ThreadQueue& q_;
};

// The first window of the thread that needs painting, parents before
// their children; null when none.
HWND FindPaintable(DWORD threadId, HWND filter) {
  Guard lock(UserLock());
  for (auto& w : WindowsOfThread(threadId)) {
    if (!w->needsPaint && !w->needsFrame) continue;
    if (!IsShowing(*w)) continue;
    if (!WindowMatches(filter, w->hwnd)) continue;
    // A parent that needs painting goes first.
    WindowPtr top = w;
    // Climbs to the root and keeps the last match, so the outermost stale ancestor of the same
    // thread wins over those between.
    for (auto p = Find(w->parent); p; p = Find(p->parent)) {
      if ((p->needsPaint || p->needsFrame) && p->threadId == threadId) top = p;
    }
    if (!top->needsPaint) {
      // Only the frame is stale: the platform draws it.
      if (!w->needsPaint) {
        // A stale frame is drawn on the spot and yields no WM_PAINT; the search goes on with the
        // next window.
        PaintStaleFrame(w);
        continue;
      }
      top = w;
    }
    return top->hwnd;
  }
  return HWND{};
}

// The windows a filter takes: the filter window and those inside it.
std::vector<HWND> WindowsInside(HWND filter) {
  std::vector<HWND> windows{filter};
  for (std::size_t i = 0; i < windows.size(); ++i) {
    auto w = Find(windows[i]);
    if (!w) continue;
    Guard lock(UserLock());
    windows.insert(windows.end(), w->children.begin(), w->children.end());
  }
  return windows;
}

// Each pass tries the sources in order of priority and returns at the first match; with block set
// it then sleeps and starts over. It returns false only when block is false and nothing matched.
// Without PM_REMOVE the message stays where it is, so the next call can find it again.
bool Retrieve(MSG* msg, HWND filter, UINT min, UINT max, UINT flags, bool block) {
  ThreadQueue& q = MyQueue();
  const bool remove = (flags & PM_REMOVE) != 0;
  auto& engine = WaitEngine::Get();
  for (;;) {
    // Runs on every pass, so even a peek that finds nothing answers the senders waiting for this
    // thread.
    HandleSentMessages();
    // Found before the engine's lock is taken (the user lock comes first).
    const bool windowFilter = filter && filter != (HWND)-1;
    const std::vector<HWND> inside = windowFilter ? WindowsInside(filter) : std::vector<HWND>{};
    auto taken = [&](HWND hwnd) {
      if (!filter) return true;
      if (!windowFilter) return !hwnd;
      return std::find(inside.begin(), inside.end(), hwnd) != inside.end();
    };
    std::optional<std::uint64_t> nextTimer;
    {
      std::lock_guard lock(EngineLock());
      for (auto it = q.posted.begin(); it != q.posted.end(); ++it) {
        if (!InRange(it->message, min, max) || !taken(it->hwnd)) continue;
        *msg = *it;
        // Erasing invalidates the iterator, which is why the message was copied first and the time
        // is read from the copy.
        if (remove) q.posted.erase(it);
        t_messageTime = msg->time;
        return true;
      }
      // Reached only when no posted message matches, so messages posted before or even after
      // PostQuitMessage are handed out first.
      if (q.quit && InRange(WM_QUIT, min, max)) {
        *msg = MSG{HWND{}, WM_QUIT, static_cast<WPARAM>(q.quitCode), 0, GetTickCount(), POINT{0, 0}};
        if (remove) q.quit = false;
        return true;
      }
    }
    bool hinted;
    {
      std::lock_guard lock(EngineLock());
      hinted = q.paintHint;
    }
    if (hinted && InRange(WM_PAINT, min, max)) {
      // Called without the engine's lock, because the search takes the user lock.
      HWND paint = FindPaintable(q.threadId, filter);
      if (paint) {
        *msg = MSG{paint, WM_PAINT, 0, 0, GetTickCount(), POINT{0, 0}};
        // Nothing is removed for WM_PAINT, even with PM_REMOVE: the message comes back for as long
        // as the window is marked as needing paint.
        return true;
      }
      // A filtered search may have passed over stale windows outside the filter, so only an
      // unfiltered one may clear the hint.
      if (!filter) {
        std::lock_guard lock(EngineLock());
        q.paintHint = false;
      }
    }
    {
      std::lock_guard lock(EngineLock());
      std::uint64_t now = engine.Now();
      if (InRange(WM_TIMER, min, max)) {
        for (Timer& t : q.timers) {
          if (t.due <= now && taken(t.hwnd)) {
            *msg = MSG{t.hwnd, WM_TIMER, t.id, reinterpret_cast<LPARAM>(t.proc), static_cast<DWORD>(now), POINT{0, 0}};
            // Counts from now, not from the old due time, so missed ticks merge into one. With
            // interval 100 and due 1000, a tick fetched at 1350 is next due at 1450 instead of
            // being delivered four times.
            if (remove) t.due = now + t.interval;
            return true;
          }
        }
      }
      for (const Timer& t : q.timers) nextTimer = std::min(nextTimer.value_or(t.due), t.due);
    }
    if (!block) return false;
    // Reported once per queue, the first time a thread that owns windows has run out of messages
    // and is about to sleep.
    if (!q.idleMarked && !WindowsOfThread(q.threadId).empty()) {
      q.idleMarked = true;
      desktop::MarkInputIdle();
    }
    DWORD wait = INFINITE;
    if (nextTimer) {
      std::uint64_t now = engine.Now();
      // With the next timer due at 1500 and the clock at 1200, the wait is 300; a timer already
      // due gives 0. The cap keeps a distant due time from being cut to 32 bits or read as
      // INFINITE.
      wait = *nextTimer > now ? static_cast<DWORD>(std::min<std::uint64_t>(*nextTimer - now, 0x7FFFFFFF)) : 0;
    }
    QueueWait waiter(q, filter, min, max);
    Waitable* list[1] = {&waiter};
    // The result is not needed: whatever ended the wait, the next pass looks at all the sources
    // again.
    engine.Wait(list, false, wait);
  }
}

// Messages sent to this thread wait in its queue.
class IncomingWait : public Waitable {
 public:
  // Shares ownership of the queue, so this wait can outlive the thread's own hold on it; the
  // cleared alive flag then signals it.
  explicit IncomingWait(QueuePtr q) : Waitable(ObjectKind::Other), q_(std::move(q)) {}
  bool IsSignaled(DWORD) const override { return !q_->sent.empty() || !q_->alive; }

 private:
  QueuePtr q_;
};

}  // namespace

std::unique_ptr<Waitable> IncomingSentWait() {
  // Makes sure t_queue.queue is set before it is copied into the wait.
  MyQueue();
  return std::make_unique<IncomingWait>(t_queue.queue);
}

void EnsureQueue() { MyQueue(); }

// Only queues the message and wakes the waiters; it does not wait for a reply. False means the
// thread has no living queue, and the message was not taken.
bool QueueSent(DWORD threadId, std::shared_ptr<SentMessage> message) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  if (!q || !q->alive) return false;
  q->sent.push_back(std::move(message));
  WaitEngine::Get().NotifyLocked();
  return true;
}

bool QueuePosted(DWORD threadId, const MSG& msg) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  if (!q || !q->alive) return false;
  // A queue holds at most 10000 posted messages; with that many waiting, the next one is refused.
  if (q->posted.size() >= 10000) return Fail(1816 /* ERROR_NOT_ENOUGH_QUOTA */, false);
  q->posted.push_back(msg);
  WaitEngine::Get().NotifyLocked();
  return true;
}

// Builds a message that nobody waits for; Post queues it for SendNotifyMessage when the window
// belongs to another thread.
std::shared_ptr<SentMessage> Notification(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode) {
  auto m = std::make_shared<SentMessage>();
  m->hwnd = hwnd;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  m->unicode = unicode;
  m->notify = true;
  return m;
}

bool PostJob(HWND hwnd, std::function<void()> job) {
  auto w = Find(hwnd);
  if (!w) return false;
  // The job travels as a pointer in lParam. Once queued, it belongs to the message, and DropPosted
  // frees it if the message is thrown away; if queuing fails, it is freed here.
  auto* heap = new std::function<void()>(std::move(job));
  if (!QueuePosted(w->threadId, MSG{hwnd, kRunPostedJob, 0, reinterpret_cast<LPARAM>(heap), GetTickCount(), POINT{0, 0}})) {
    delete heap;
    return false;
  }
  return true;
}

void HandleSentMessages() {
  if (!t_queue.queue) return;
  ThreadQueue& q = *t_queue.queue;
  for (;;) {
    std::shared_ptr<SentMessage> m;
    {
      std::lock_guard lock(EngineLock());
      if (q.sent.empty()) return;
      m = q.sent.front();
      q.sent.pop_front();
    }
    ++t_inSend;
    // Delivered without the engine's lock, because the window procedure may itself send, post or
    // wait. The message is already off the queue, so a nested call will not handle it twice.
    LRESULT r = Deliver(m->hwnd, m->message, m->wParam, m->lParam, m->unicode);
    --t_inSend;
    {
      std::lock_guard lock(EngineLock());
      // The result is written before done, both under the lock the sender holds when it reads
      // them.
      m->result = r;
      m->done = true;
      WaitEngine::Get().NotifyLocked();
    }
    if (m->onDone) m->onDone(r);
  }
}

// Queues the message for the window's thread and waits for the reply, handling this thread's own
// sent messages meanwhile. True means the message is done and *result is set; on failure *result
// is left alone.
bool SendToThread(const WindowPtr& w, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout,
                  LRESULT* result) {
  // The sender needs a queue of its own, or other threads could not send to it while it waits.
  ThreadQueue& me = MyQueue();
  auto m = std::make_shared<SentMessage>();
  m->hwnd = w->hwnd;
  m->message = message;
  m->wParam = wParam;
  m->lParam = lParam;
  m->unicode = unicode;
  if (!QueueSent(w->threadId, m)) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
  auto& engine = WaitEngine::Get();
  const std::uint64_t deadline = timeout == INFINITE ? UINT64_MAX : engine.Now() + timeout;
  for (;;) {
    {
      std::lock_guard lock(EngineLock());
      // Checked before the target's state, so a reply that arrived before the target thread ended
      // still counts.
      if (m->done) {
        *result = m->result;
        return true;
      }
      auto target = QueueOfLocked(w->threadId);
      if (!target || !target->alive) return Fail(ERROR_INVALID_WINDOW_HANDLE, false);
    }
    std::uint64_t now = engine.Now();
    if (now >= deadline) {
      std::lock_guard lock(EngineLock());
      auto target = QueueOfLocked(w->threadId);
      auto it = target ? std::find(target->sent.begin(), target->sent.end(), m) : decltype(target->sent.end()){};
      // Still in the queue means not started: removing it guarantees that the handler never runs
      // after the sender has given up.
      if (target && it != target->sent.end()) {
        target->sent.erase(it);
        return Fail(ERROR_TIMEOUT, false);
      }
      // Already being handled: a message that points to the sender's data
      // must not outlive the call, so the sender waits for it.
      if (!CarriesPointer(message)) return Fail(ERROR_TIMEOUT, false);
    }
    ReplyWait waiter(*m, me);
    Waitable* list[1] = {&waiter};
    // Past the deadline the loop gets here only for a message that carries a pointer and is
    // already being handled, so the wait has no limit any more.
    DWORD wait = deadline == UINT64_MAX || now >= deadline ? INFINITE
                                                           : static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 0x7FFFFFFF));
    engine.Wait(list, false, wait);
    // The wait may have ended because of an incoming message. Left in the queue, it would signal
    // the next ReplyWait at once and the loop would spin.
    HandleSentMessages();
  }
}

void WakeForPaint(DWORD threadId) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  if (!q) return;
  q->paintHint = true;
  WaitEngine::Get().NotifyLocked();
}

// A posted job that will not run is deleted with its message.
bool DropPosted(const MSG& m) {
  if (m.message == kRunPostedJob) delete reinterpret_cast<std::function<void()>*>(m.lParam);
  // Returns true so that it can end the erase_if condition in ForgetWindow; there && makes sure it
  // runs only for messages that are really being removed.
  return true;
}

// Drops the posted messages, timers and focus that still refer to the window, so that Retrieve
// does not hand out messages for a window that is gone.
void ForgetWindow(DWORD threadId, HWND hwnd) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  if (!q) return;
  std::erase_if(q->posted, [&](const MSG& m) { return m.hwnd == hwnd && DropPosted(m); });
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
  if (q->focus == hwnd) q->focus = HWND{};
}

void ThreadQueueEnded(DWORD threadId) {
  std::vector<std::shared_ptr<SentMessage>> unanswered;
  {
    std::lock_guard lock(EngineLock());
    auto q = QueueOfLocked(threadId);
    if (!q) return;
    // Clearing alive signals waits that still hold the queue, and erasing it from the map makes
    // later sends and posts fail. A second call for the same thread finds no queue and returns.
    q->alive = false;
    for (const MSG& m : q->posted) DropPosted(m);
    q->posted.clear();
    unanswered.assign(q->sent.begin(), q->sent.end());
    q->sent.clear();
    // Marks each message that was never handled as done, so that its sender stops waiting.
    for (auto& m : unanswered) m->done = true;
    Queues().erase(threadId);
    WaitEngine::Get().NotifyLocked();
  }
  for (auto& m : unanswered) {
    // Called after the lock is released, with 0 as the reply.
    if (m->onDone) m->onDone(0);
  }
  // The thread's windows go without messages: nobody is left to handle them.
  for (auto& w : WindowsOfThread(threadId)) {
    Guard lock(UserLock());
    // All the windows are marked before the first is dropped, so none of them still looks alive
    // while the others go.
    w->destroying = true;
  }
  for (auto& w : WindowsOfThread(threadId)) DropWindow(w);
}

HWND FocusOf(DWORD threadId) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  return q ? q->focus : HWND{};
}

void SetFocusOf(DWORD threadId, HWND focus) {
  std::lock_guard lock(EngineLock());
  if (auto q = QueueOfLocked(threadId)) q->focus = focus;
}

bool InsideSend() { return t_inSend > 0; }

// Sends a message wherever its window lives.
LRESULT Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool unicode, DWORD timeout, bool* ok) {
  *ok = false;
  if (hwnd == HWND_BROADCAST) {
    // The arguments travel in a local MSG, since a callback without captures has only its LPARAM.
    // EnumWindows returns before m goes out of scope.
    MSG m{HWND{}, message, wParam, lParam, 0, POINT{0, 0}};
    EnumWindows(
        [](HWND h, LPARAM p) -> BOOL {
          auto* b = reinterpret_cast<const MSG*>(p);
          if (Find(h)) {
            // Each window gets up to 1000 milliseconds, so one slow window cannot hold up the
            // broadcast for good. Windows that Find does not know are only notified, and messages
            // that carry pointers are not passed to them.
            SendMessageTimeoutW(h, b->message, b->wParam, b->lParam, SMTO_ABORTIFHUNG, 1000, nullptr);
          } else if (!CarriesPointer(b->message)) {
            desktop::Post(h, b->message, b->wParam, b->lParam, true);
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&m));
    *ok = true;
    return 0;
  }
  auto w = Find(hwnd);
  if (!w) {
    LRESULT r = 0;
    *ok = desktop::Send(hwnd, message, wParam, lParam, unicode,
                        timeout == INFINITE ? desktop::kSendTimeout : timeout, &r);
    return r;
  }
  if (w->threadId == GetCurrentThreadId()) {
    *ok = true;
    // A direct call that bypasses the queue; the timeout has no effect here.
    return Deliver(hwnd, message, wParam, lParam, unicode);
  }
  LRESULT r = 0;
  *ok = SendToThread(w, message, wParam, lParam, unicode, timeout, &r);
  return r;
}

BOOL Post(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, bool notify, bool unicode) {
  // The caller does not wait, so data it points to could be gone by the time the message is
  // handled.
  if (CarriesPointer(message)) return Fail(1159 /* ERROR_MESSAGE_SYNC_ONLY */, FALSE);
  if (!hwnd) {
    // A notification needs a window procedure to go to; a plain post without a window becomes a
    // message of the calling thread.
    if (notify) return Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
    EnsureQueue();
    return QueuePosted(GetCurrentThreadId(), MSG{HWND{}, message, wParam, lParam, GetTickCount(), POINT{0, 0}});
  }
  if (hwnd == HWND_BROADCAST) {
    for (auto& w : AllWindows()) {
      // Calls itself for each top-level window and ignores the results, so a broadcast returns
      // TRUE even if some queue refuses the message.
      if (IsTopLevel(*w)) Post(w->hwnd, message, wParam, lParam, notify, unicode);
    }
    for (auto& other : desktop::OtherTopLevelWindows()) desktop::Post(other.hwnd, message, wParam, lParam, notify);
    return TRUE;
  }
  auto w = Find(hwnd);
  if (!w) return desktop::Post(hwnd, message, wParam, lParam, notify) ? TRUE : FALSE;
  if (notify) {
    if (w->threadId == GetCurrentThreadId()) {
      // On the window's own thread a notification is handled before the call returns; on another
      // thread it is queued as a sent message and goes ahead of posted ones.
      Deliver(hwnd, message, wParam, lParam, unicode);
      return TRUE;
    }
    return QueueSent(w->threadId, Notification(hwnd, message, wParam, lParam, unicode))
               ? TRUE
               : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
  }
  return QueuePosted(w->threadId, MSG{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}})
             ? TRUE
             : Fail(ERROR_INVALID_WINDOW_HANDLE, FALSE);
}

UINT_PTR AddTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  DWORD threadId = GetCurrentThreadId();
  if (hwnd) {
    auto w = Require(hwnd);
    if (!w) return 0;
    // Only the thread that owns the window may set its timer, because the timer is kept in the
    // calling thread's queue.
    if (w->threadId != threadId) return Fail(ERROR_ACCESS_DENIED, UINT_PTR{0});
  }
  EnsureQueue();
  // An interval of 1 becomes 10, which also keeps a timer from being due again at once.
  elapse = std::clamp<UINT>(elapse, 10, 0x7FFFFFFF);
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(threadId);
  if (!hwnd) {
    // A timer without a window gets an id of its own.
    static UINT_PTR next = 0x7FF0;
    // Guarded by the engine's lock, since the counter is shared by all threads. The first id given
    // out is 0x7FF1.
    id = ++next;
  }
  std::uint64_t due = WaitEngine::Get().Now() + elapse;
  for (Timer& t : q->timers) {
    if (t.hwnd == hwnd && t.id == id) {
      // Setting a timer with the same window and id replaces it: the interval and procedure are
      // new and the count starts again from now.
      t = Timer{hwnd, id, elapse, due, proc};
      WaitEngine::Get().NotifyLocked();
      return hwnd ? 1 : id;
    }
  }
  q->timers.push_back(Timer{hwnd, id, elapse, due, proc});
  WaitEngine::Get().NotifyLocked();
  // An id of 0 is allowed for a window's timer, but a return of 0 means failure, so 1 is returned
  // instead.
  return hwnd ? (id ? id : 1) : id;
}

BOOL RemoveTimer(HWND hwnd, UINT_PTR id) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(GetCurrentThreadId());
  if (!q) return Fail(1402 /* ERROR_INVALID_TIMER_ID... */, FALSE);
  auto before = q->timers.size();
  // Retrieve builds WM_TIMER from this list when asked, so once the entry is gone no tick of it is
  // left waiting in the queue.
  std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd && t.id == id; });
  return q->timers.size() < before ? TRUE : FALSE;
}

DWORD QueueStatus(UINT flags) {
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(GetCurrentThreadId());
  if (!q) return 0;
  DWORD status = 0;
  if (!q->sent.empty()) status |= QS_SENDMESSAGE;
  for (const MSG& m : q->posted) {
    if (m.message >= WM_MOUSEFIRST && m.message <= WM_MOUSELAST) {
      status |= m.message == WM_MOUSEMOVE ? QS_MOUSEMOVE : QS_MOUSEBUTTON;
    } else if (m.message >= WM_KEYFIRST && m.message <= WM_KEYLAST) {
      status |= QS_KEY;
    } else {
      status |= QS_POSTMESSAGE;
    }
  }
  if (q->paintHint) status |= QS_PAINT;
  std::uint64_t now = WaitEngine::Get().Now();
  for (const Timer& t : q->timers) {
    if (t.due <= now) status |= QS_TIMER;
  }
  status &= flags;
  // Both words carry the same flags: a waiting key message asked for with QS_KEY (1) gives
  // 0x00010001. MsgWaitForMultipleObjects looks only at the low word.
  return (status << 16) | status;
}

}  // namespace mfp::platform::user

using namespace mfp::platform;
using namespace mfp::platform::user;

extern "C" {

LRESULT WINAPI SendMessageA(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  return Send(h, m, w, l, false, INFINITE, &ok);
}
LRESULT WINAPI SendMessageW(HWND h, UINT m, WPARAM w, LPARAM l) {
  bool ok;
  return Send(h, m, w, l, true, INFINITE, &ok);
}

static LRESULT SendTimeout(HWND h, UINT m, WPARAM w, LPARAM l, UINT, UINT timeout, PDWORD_PTR result, bool unicode) {
  bool ok;
  LRESULT r = Send(h, m, w, l, unicode, timeout, &ok);
  // On failure the caller's result is set to 0, so it does not keep an old value.
  if (result) *result = ok ? static_cast<DWORD_PTR>(r) : 0;
  return ok ? TRUE : FALSE;
}
LRESULT WINAPI SendMessageTimeoutA(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return SendTimeout(h, m, w, l, f, t, r, false);
}
LRESULT WINAPI SendMessageTimeoutW(HWND h, UINT m, WPARAM w, LPARAM l, UINT f, UINT t, PDWORD_PTR r) {
  return SendTimeout(h, m, w, l, f, t, r, true);
}

BOOL WINAPI SendNotifyMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return Post(h, m, w, l, true, false); }
BOOL WINAPI SendNotifyMessageW(HWND h, UINT m, WPARAM w, LPARAM l) { return Post(h, m, w, l, true, true); }
BOOL WINAPI PostMessageA(HWND h, UINT m, WPARAM w, LPARAM l) { return Post(h, m, w, l, false, false); }
BOOL WINAPI PostMessageW(HWND h, UINT m, WPARAM w, LPARAM l) { return Post(h, m, w, l, false, true); }

static BOOL PostToThread(DWORD threadId, UINT m, WPARAM w, LPARAM l) {
  if (CarriesPointer(m)) return Fail(1159, FALSE);
  // Only the calling thread's queue can be made here. Another thread must already have one, or the
  // post fails with the invalid thread id error.
  if (threadId == GetCurrentThreadId()) EnsureQueue();
  if (!QueuePosted(threadId, MSG{HWND{}, m, w, l, GetTickCount(), POINT{0, 0}})) {
    return Fail(1444 /* ERROR_INVALID_THREAD_ID */, FALSE);
  }
  return TRUE;
}
BOOL WINAPI PostThreadMessageA(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostToThread(t, m, w, l); }
BOOL WINAPI PostThreadMessageW(DWORD t, UINT m, WPARAM w, LPARAM l) { return PostToThread(t, m, w, l); }

void WINAPI PostQuitMessage(int exitCode) {
  EnsureQueue();
  std::lock_guard lock(EngineLock());
  auto q = QueueOfLocked(GetCurrentThreadId());
  // EnsureQueue has run on this thread, so q is not null. Calling again before WM_QUIT is fetched
  // just replaces the exit code.
  q->quit = true;
  q->quitCode = exitCode;
  WaitEngine::Get().NotifyLocked();
}

BOOL WINAPI GetMessageA(LPMSG msg, HWND h, UINT min, UINT max) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, -1);
  // Errors return -1, which is not FALSE, so a loop that tests only for zero does not stop on
  // them.
  if (h && h != (HWND)-1 && !Find(h)) return Fail(ERROR_INVALID_WINDOW_HANDLE, -1);
  Retrieve(msg, h, min, max, PM_REMOVE, true);
  return msg->message == WM_QUIT ? FALSE : TRUE;
}
// Retrieve makes no difference between ANSI and Unicode, so both forms share one path; the choice
// is made at dispatch.
BOOL WINAPI GetMessageW(LPMSG msg, HWND h, UINT min, UINT max) { return GetMessageA(msg, h, min, max); }

BOOL WINAPI PeekMessageA(LPMSG msg, HWND h, UINT min, UINT max, UINT remove) {
  if (!msg) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  return Retrieve(msg, h, min, max, remove, false) ? TRUE : FALSE;
}
BOOL WINAPI PeekMessageW(LPMSG msg, HWND h, UINT min, UINT max, UINT remove) {
  return PeekMessageA(msg, h, min, max, remove);
}

BOOL WINAPI TranslateMessage(const MSG* msg) {
  return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

static LRESULT DispatchImpl(const MSG* msg, bool unicode) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // lParam holds the procedure that Retrieve put there. This comes before the window check,
    // because a timer without a window can be handled only through its procedure.
    reinterpret_cast<TIMERPROC>(msg->lParam)(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (!msg->hwnd) return 0;
  auto w = Find(msg->hwnd);
  if (!w) return Fail(ERROR_INVALID_WINDOW_HANDLE, 0);
  // A window procedure runs only on the thread that owns the window, so a message copied to
  // another thread is refused.
  if (w->threadId != GetCurrentThreadId()) return Fail(ERROR_ACCESS_DENIED, 0);
  return Deliver(msg->hwnd, msg->message, msg->wParam, msg->lParam, unicode);
}
LRESULT WINAPI DispatchMessageA(const MSG* msg) { return DispatchImpl(msg, false); }
LRESULT WINAPI DispatchMessageW(const MSG* msg) { return DispatchImpl(msg, true); }

BOOL WINAPI WaitMessage() {
  MSG msg;
  if (Retrieve(&msg, HWND{}, 0, 0, PM_NOREMOVE, false)) return TRUE;
  // PM_NOREMOVE leaves what was found for the caller's next GetMessage or PeekMessage; msg itself
  // is thrown away.
  return Retrieve(&msg, HWND{}, 0, 0, PM_NOREMOVE, true) ? TRUE : FALSE;
}

DWORD WINAPI GetQueueStatus(UINT flags) { return QueueStatus(flags); }

DWORD WINAPI MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds,
                                       DWORD wakeMask) {
  // One place is kept for the input wait that is added to the list, so at most
  // MAXIMUM_WAIT_OBJECTS - 1 handles fit.
  if (count > MAXIMUM_WAIT_OBJECTS - 1 || (count && !handles)) return Fail(ERROR_INVALID_PARAMETER, WAIT_FAILED);
  std::vector<std::shared_ptr<Waitable>> held;
  std::vector<Waitable*> list;
  for (DWORD i = 0; i < count; ++i) {
    auto w = ResolveWaitable(handles[i]);
    if (!w) return WAIT_FAILED;
    list.push_back(w.get());
    // Holds a reference for the whole call, since list has only raw pointers and a handle might be
    // closed during the wait.
    held.push_back(std::move(w));
  }
  HandleSentMessages();
  ThreadQueue& q = MyQueue();
  // Input that is already waiting ends the call at once; the index just past the handles stands
  // for input.
  if (QueueStatus(wakeMask) & 0xFFFF) return WAIT_OBJECT_0 + count;
  QueueWait waiter(q, HWND{}, 0, 0);
  if (waitAll) {
    // All the objects, or input: two waits would lose the wake-up; the
    // objects are waited for in full, input ends the wait between slices.
    auto& engine = WaitEngine::Get();
    std::uint64_t deadline = milliseconds == INFINITE ? UINT64_MAX : engine.Now() + milliseconds;
    for (;;) {
      // A look without waiting, made before the input check, so objects that are all ready win
      // over input that arrives at the same time.
      DWORD r = engine.Wait(list, true, 0);
      if (r != WAIT_TIMEOUT) return r;
      if (QueueStatus(wakeMask) & 0xFFFF) return WAIT_OBJECT_0 + count;
      std::uint64_t now = engine.Now();
      if (now >= deadline) return WAIT_TIMEOUT;
      Waitable* one[1] = {&waiter};
      // This wait watches only input, so it is cut into slices of at most 10 milliseconds; the
      // objects are looked at again after each one.
      engine.Wait(one, false, static_cast<DWORD>(std::min<std::uint64_t>(deadline - now, 10)));
    }
  }
  // Added last, so its index equals count and the engine's result can be returned unchanged.
  list.push_back(&waiter);
  return WaitEngine::Get().Wait(list, false, milliseconds);
}

BOOL WINAPI InSendMessage() { return InsideSend() ? TRUE : FALSE; }
DWORD WINAPI GetMessageTime() { return t_messageTime; }
DWORD WINAPI GetMessagePos() { return 0; }

UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) { return AddTimer(hwnd, id, elapse, proc); }
BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) { return RemoveTimer(hwnd, id); }

}  // extern "C"
