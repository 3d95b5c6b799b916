/*
 * Blocks threads on sets of waitable objects and runs the tick clock that their time-outs are
 * measured by, under one mutex. A wait tries to take its objects; failing that, it lists a record
 * from its own stack, sleeps or pumps, and then tries again. NotifyLocked and ExpireLocked mark
 * records as woken when an object or the clock allows it, so code that makes an object signaled
 * has to call NotifyLocked under the mutex. running_ counts the participants that can still act;
 * when it reaches 0, a virtual clock that advances by itself jumps to the next deadline.
 */
#include "platform/kernel/waits.h"

#include <sched.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"

namespace mfp::platform {
namespace {

// Deadline of a wait without time-out; as the largest value it drops out of the std::min in
// MaybeAdvanceLocked.
constexpr std::uint64_t kNever = UINT64_MAX;

std::int64_t MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Clock settings are read without the engine lock by GetTickCount.
std::atomic<ClockMode> g_mode{ClockMode::Real};
// This and the values below mirror engine members. The members are used under the mutex, the
// mirrors by Now, so each change has to write both.
std::atomic<double> g_factor{1.0};
std::atomic<std::int64_t> g_base{0};
std::atomic<std::uint64_t> g_virtualNow{0};
std::atomic<void (*)()> g_readerHook{nullptr};

}  // namespace

// One blocked wait. It lives on the waiter's stack and must leave blocked_ before it goes out of
// scope; its fields are shared under the engine's mutex.
struct WaitEngine::Blocked {
  std::span<Waitable* const> objects;
  bool all = false;
  std::uint64_t deadline = kNever;
  DWORD threadId = 0;
  bool counted = false;  // a participant that stopped counting as running
  bool woken = false;    // made runnable again by a signal or the clock
  int wakeFd = -1;       // a pumping waiter: woken through its eventfd
  bool wrote = false;    // ... which then needs draining
  std::condition_variable cv;

  void Wake();
};

// Called with the engine's mutex held. It does not set woken: the clock changes call it merely to
// make waiters work out their sleep again.
void WaitEngine::Blocked::Wake() {
  if (wakeFd < 0) {
    cv.notify_one();
    return;
  }
  // A pumping thread that satisfied its own wait looks again as its pump
  // returns: nothing to write.
  if (threadId == CurrentThreadState().id) return;
  // The pump runs without the mutex, where a condition variable would not reach it. The eventfd
  // keeps its count, so a write made before the pump starts to poll is not lost.
  eventfd_write(wakeFd, 1);
  wrote = true;
}

// One descriptor per thread, closed when the thread ends. If eventfd fails the result is -1, and
// the wait falls back to its condition variable without pumping.
int WaitEngine::ThreadWakeFd() {
  struct Fd {
    int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ~Fd() {
      if (fd >= 0) ::close(fd);
    }
  };
  thread_local Fd wake;
  return wake.fd;
}

// On Linux the main thread's id equals the process id, which makes it a participant from the
// start; other threads become one through Join or ThreadStarted.
ThreadState& CurrentThreadState() {
  thread_local ThreadState state = [] {
    ThreadState s;
    s.id = static_cast<DWORD>(::syscall(SYS_gettid));
    s.participant = s.id == static_cast<DWORD>(::getpid());  // the main thread
    return s;
  }();
  return state;
}

WaitEngine& WaitEngine::Get() {
  static auto* engine = new WaitEngine;  // never destroyed: waits may run during exit
  return *engine;
}

// The base is the starting tick of a virtual clock, but an offset added to the elapsed time of the
// other two. An unknown mode means real.
WaitEngine::WaitEngine() {
  const char* clock = std::getenv("MFP_CLOCK");
  const char* base = std::getenv("MFP_TICK_BASE");
  std::int64_t baseValue = base ? std::strtoll(base, nullptr, 10) : 0;
  std::string mode = clock ? clock : "real";
  if (mode == "virtual") {
    mode_ = ClockMode::Virtual;
    virtualNow_ = static_cast<std::uint64_t>(baseValue);
  } else if (mode.rfind("scaled:", 0) == 0) {
    mode_ = ClockMode::Scaled;
    // Skips the seven characters of "scaled:". Text that is no number reads as 0 and is raised to
    // 0.001, so the factor stays above 0.
    factor_ = std::max(0.001, std::strtod(mode.c_str() + 7, nullptr));
    base_ = baseValue;
  } else {
    base_ = baseValue;
  }
  g_mode = mode_;
  g_factor = factor_;
  g_base = base_;
  g_virtualNow = virtualNow_;
}

// Takes no lock. With base 1000, factor 2 and a monotonic time of 5000 the tick is 1000 + 10000 =
// 11000.
std::uint64_t WaitEngine::Now() const {
  if (g_mode.load(std::memory_order_acquire) == ClockMode::Virtual) return g_virtualNow.load();
  double factor = g_factor.load();
  std::int64_t elapsed = factor == 1.0 ? MonotonicMs() : static_cast<std::int64_t>(MonotonicMs() * factor);
  return static_cast<std::uint64_t>(g_base.load() + elapsed);
}

std::uint64_t WaitEngine::NowLocked() const { return Now(); }

void WaitEngine::UseReal(double factor, std::optional<std::uint64_t> startTick) {
  std::lock_guard lock(mutex_);
  // Without a start tick the clock goes on from where it stands.
  std::uint64_t now = startTick ? *startTick : NowLocked();
  std::int64_t elapsed = factor == 1.0 ? MonotonicMs() : static_cast<std::int64_t>(MonotonicMs() * factor);
  factor_ = factor;
  // Chosen so that Now gives the wanted tick at this moment: for tick 10000, factor 2 and a
  // monotonic time of 3000 the base is 4000.
  base_ = static_cast<std::int64_t>(now) - elapsed;
  mode_ = factor == 1.0 ? ClockMode::Real : ClockMode::Scaled;
  g_factor = factor_;
  g_base = base_;
  // Stored last with release, so that a reader that sees the new mode also sees the factor and
  // base written before it.
  g_mode.store(mode_, std::memory_order_release);
  // Deadlines are ticks and stay as they are, but the real time left until them has changed.
  for (Blocked* b : blocked_) b->Wake();
}

void WaitEngine::UseVirtual(std::uint64_t startTick, bool autoAdvance) {
  std::lock_guard lock(mutex_);
  virtualNow_ = startTick;
  g_virtualNow = startTick;
  autoAdvance_ = autoAdvance;
  mode_ = ClockMode::Virtual;
  g_mode.store(mode_, std::memory_order_release);
  for (Blocked* b : blocked_) b->Wake();
}

// A virtual clock ends the waits that are now due itself. Otherwise the sleepers are woken to
// compare their deadlines with the moved clock.
void WaitEngine::Advance(std::uint64_t milliseconds) {
  std::lock_guard lock(mutex_);
  if (mode_ == ClockMode::Virtual) {
    virtualNow_ += milliseconds;
    g_virtualNow = virtualNow_;
    ExpireLocked();
  } else {
    base_ += static_cast<std::int64_t>(milliseconds);
    g_base = base_;
    for (Blocked* b : blocked_) b->Wake();
  }
}

// Settings that the constructor reads back in a child process. Real and scaled clocks pass the
// base, as both processes add the same monotonic time; a virtual clock passes its current tick and
// runs separately from then on.
std::vector<std::pair<std::string, std::string>> WaitEngine::ChildEnvironment() const {
  std::vector<std::pair<std::string, std::string>> env;
  switch (g_mode.load()) {
    case ClockMode::Virtual:
      env.emplace_back("MFP_CLOCK", "virtual");
      env.emplace_back("MFP_TICK_BASE", std::to_string(g_virtualNow.load()));
      break;
    case ClockMode::Scaled:
      env.emplace_back("MFP_CLOCK", "scaled:" + std::to_string(g_factor.load()));
      env.emplace_back("MFP_TICK_BASE", std::to_string(g_base.load()));
      break;
    case ClockMode::Real:
      env.emplace_back("MFP_CLOCK", "real");
      env.emplace_back("MFP_TICK_BASE", std::to_string(g_base.load()));
      break;
  }
  return env;
}

void WaitEngine::Join() {
  ThreadState& self = CurrentThreadState();
  if (self.participant) return;
  std::lock_guard lock(mutex_);
  self.participant = true;
  ++running_;
}

// May set the clock going, as this thread could have been the last one running.
void WaitEngine::Leave() {
  ThreadState& self = CurrentThreadState();
  if (!self.participant) return;
  std::lock_guard lock(mutex_);
  self.participant = false;
  --running_;
  MaybeAdvanceLocked();
}

void WaitEngine::ExpectThread() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void WaitEngine::ThreadNotStarted() {
  std::lock_guard lock(mutex_);
  --running_;
  MaybeAdvanceLocked();
}

void WaitEngine::ThreadStarted() { CurrentThreadState().participant = true; }

void WaitEngine::ThreadEnded() {
  ThreadState& self = CurrentThreadState();
  std::lock_guard lock(mutex_);
  if (self.participant) {
    self.participant = false;
    --running_;
    MaybeAdvanceLocked();
  }
}

// Counts as one more running participant without being tied to a thread, which keeps a virtual
// clock from jumping. Each call needs one ReleaseClock.
void WaitEngine::HoldClock() {
  std::lock_guard lock(mutex_);
  ++running_;
}

void WaitEngine::ReleaseClock() {
  std::lock_guard lock(mutex_);
  --running_;
  MaybeAdvanceLocked();
}

void WaitEngine::SetReaderHook(void (*hook)()) { g_readerHook = hook; }

// WaitLocked calls this with the engine's mutex held, so the hook must not lock it again.
void WaitEngine::WakeReaders() {
  if (auto hook = g_readerHook.load(std::memory_order_acquire)) hook();
}

bool WaitEngine::IsParticipant() const { return CurrentThreadState().participant; }

// Only asks and takes nothing. It runs on the notifying thread, hence the waiter's own id. Without
// objects the answer is false, so a plain sleep ends by the clock.
bool WaitEngine::SatisfiableLocked(const Blocked& b) const {
  if (b.objects.empty()) return false;
  if (b.all) {
    return std::all_of(b.objects.begin(), b.objects.end(), [&](Waitable* w) { return w->IsSignaled(b.threadId); });
  }
  return std::any_of(b.objects.begin(), b.objects.end(), [&](Waitable* w) { return w->IsSignaled(b.threadId); });
}

void WaitEngine::NotifyLocked() {
  for (Blocked* b : blocked_) {
    if (b->woken || !SatisfiableLocked(*b)) continue;
    b->woken = true;
    // Counted here and not when the thread gets to run, as the clock could otherwise find nobody
    // running in between. The woken flag keeps a record from being counted twice.
    if (b->counted) ++running_;
    b->Wake();
  }
}

void WaitEngine::ExpireLocked() {
  std::uint64_t now = NowLocked();
  for (Blocked* b : blocked_) {
    if (b->woken || b->deadline > now) continue;
    b->woken = true;
    if (b->counted) ++running_;
    b->Wake();
  }
}

// Moves the virtual clock to the earliest deadline once nobody runs. With sleepers due at 500 and
// 800 the clock goes to 500 and wakes the first; the second waits until running_ is 0 again.
void WaitEngine::MaybeAdvanceLocked() {
  if (mode_ != ClockMode::Virtual || !autoAdvance_ || running_ > 0) return;
  std::uint64_t next = kNever;
  bool participantWaits = false;
  for (Blocked* b : blocked_) {
    if (b->woken) continue;
    next = std::min(next, b->deadline);
    // Waits on objects that all call themselves idle are no sign of a standstill and give no
    // warning.
    bool idle = !b->objects.empty() &&
                std::all_of(b->objects.begin(), b->objects.end(), [](Waitable* w) { return w->IsIdleWait(); });
    participantWaits = participantWaits || (b->counted && !idle);
  }
  if (next == kNever) {
    if (participantWaits && !warnedStuck_) {
      warnedStuck_ = true;
      std::fprintf(stderr, "platform clock: every participant thread waits without a time-out\n");
    }
    return;
  }
  // A deadline that has already passed must not turn the clock back.
  if (next > virtualNow_) {
    virtualNow_ = next;
    g_virtualNow = next;
  }
  ExpireLocked();
}

// Returns 1 with the wait's result, or 0 with nothing kept. For any one object the lowest signaled
// index wins; for all of them nothing is taken unless each is signaled first.
int WaitEngine::TryAcquireLocked(std::span<Waitable* const> objects, bool waitAll, DWORD threadId, DWORD* result) {
  if (!waitAll) {
    for (std::size_t i = 0; i < objects.size(); ++i) {
      if (!objects[i]->IsSignaled(threadId)) continue;
      AcquireResult r = objects[i]->Acquire(threadId);
      // Missed means that the object was gone between the two calls, so the next one is tried.
      if (r == AcquireResult::Missed) continue;
      *result = (r == AcquireResult::Abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
      return 1;
    }
    return 0;
  }
  for (Waitable* w : objects) {
    if (!w->IsSignaled(threadId)) return 0;
  }
  // Objects that another process can take first are taken first, so that
  // nothing that cannot be given back (an auto-reset event) is consumed
  // by a wait that then fails.
  std::vector<std::size_t> order(objects.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sorts indices and not objects, so that an abandoned object is still reported by its place in
  // the caller's list.
  std::stable_partition(order.begin(), order.end(), [&](std::size_t i) { return objects[i]->IsExternal(); });
  std::vector<std::size_t> taken;
  std::optional<std::size_t> abandoned;
  for (std::size_t i : order) {
    AcquireResult r = objects[i]->Acquire(threadId);
    if (r == AcquireResult::Missed) {
      for (auto it = taken.rbegin(); it != taken.rend(); ++it) objects[*it]->Unacquire(threadId);
      return 0;
    }
    if (r == AcquireResult::Abandoned && (!abandoned || i < *abandoned)) abandoned = i;
    taken.push_back(i);
  }
  *result = abandoned ? WAIT_ABANDONED_0 + static_cast<DWORD>(*abandoned) : WAIT_OBJECT_0;
  return 1;
}

DWORD WaitEngine::Wait(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds, WaitPump* pump) {
  std::unique_lock lock(mutex_);
  return WaitLocked(lock, objects, waitAll, milliseconds, pump);
}

// Entered and left with the lock held; it is released while sleeping or pumping. Objects are tried
// before the deadline is checked, so a time-out of 0 polls once.
DWORD WaitEngine::WaitLocked(std::unique_lock<std::mutex>& lock, std::span<Waitable* const> objects, bool waitAll,
                             DWORD milliseconds, WaitPump* pump) {
  ThreadState& self = CurrentThreadState();
  const bool external = std::any_of(objects.begin(), objects.end(), [](Waitable* w) { return w->IsExternal(); });
  const std::uint64_t deadline = milliseconds == INFINITE ? kNever : NowLocked() + milliseconds;
  for (;;) {
    DWORD result = WAIT_FAILED;
    if (!objects.empty() && TryAcquireLocked(objects, waitAll, self.id, &result)) return result;
    const std::uint64_t now = NowLocked();
    // Without objects, reaching the deadline is the success that a sleep waits for.
    if (now >= deadline) return objects.empty() ? WAIT_OBJECT_0 : WAIT_TIMEOUT;

    // About to block: nothing that a reader of another source would bring
    // may wait for this thread's next pump.
    WakeReaders();
    Blocked b;
    b.objects = objects;
    b.all = waitAll;
    b.deadline = deadline;
    b.threadId = self.id;
    // A wait for another process goes on counting as running, so that virtual time does not jump
    // past something that process may still do.
    b.counted = self.participant && !external;
    if (pump) b.wakeFd = ThreadWakeFd();
    blocked_.push_back(&b);
    if (b.counted) {
      --running_;
      MaybeAdvanceLocked();
    }
    // MaybeAdvanceLocked may just have ended this very wait, as its record was already listed.
    if (!b.woken) {
      // How long to sleep (or pump) before looking again; negative: until woken.
      std::chrono::microseconds slice{-1};
      if (external) {
        // No notification arrives from another process, so the objects are polled every
        // millisecond.
        slice = std::chrono::milliseconds(1);
      } else if (mode_ != ClockMode::Virtual && deadline != kNever) {
        double factor = factor_ > 0 ? factor_ : 1.0;
        // Turns ticks into real time: 3000 ticks left at factor 2 are 1,500,000 microseconds.
        slice = std::chrono::microseconds(static_cast<std::int64_t>((deadline - now) * 1000.0 / factor));
      }
      auto before = std::chrono::steady_clock::now();
      if (b.wakeFd >= 0) {
        // Released so that code run by the pump can use the engine itself.
        lock.unlock();
        // Rounded up, so that a pump waiting in whole milliseconds does not
        // come back early again and again.
        pump->Pump(b.wakeFd, slice.count() < 0 ? std::chrono::milliseconds(-1)
                                               : std::chrono::ceil<std::chrono::milliseconds>(slice));
        lock.lock();
      } else if (slice.count() < 0) {
        b.cv.wait(lock);
      } else {
        b.cv.wait_for(lock, slice);
      }
      if (external && mode_ == ClockMode::Virtual && self.participant && running_ == 1) {
        // Only this thread runs, and it waits for another process: let
        // virtual time pass at the real pace so that the wait can end.
        auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
        // At least 1, so that time moves on even when the sleep rounds down to 0 milliseconds.
        virtualNow_ += static_cast<std::uint64_t>(std::max<std::int64_t>(1, spent.count()));
        g_virtualNow = virtualNow_;
        ExpireLocked();
      }
    }
    if (b.wrote) {
      eventfd_t count;
      eventfd_read(b.wakeFd, &count);  // leaves it clear for the thread's next wait
    }
    blocked_.erase(std::find(blocked_.begin(), blocked_.end(), &b));
    // A woken record was already counted by whoever woke it; one that merely looks again has to
    // count itself.
    if (b.counted && !b.woken) ++running_;
  }
}

// ---- control ----

void UseRealClock(std::optional<std::uint64_t> startTick) { WaitEngine::Get().UseReal(1.0, startTick); }
void UseScaledClock(double factor, std::optional<std::uint64_t> startTick) {
  WaitEngine::Get().UseReal(factor > 0 ? factor : 1.0, startTick);
}
void UseVirtualClock(std::uint64_t startTick, bool autoAdvance) {
  // Joined before the mode changes, so that the caller counts as running and time stands still
  // until it blocks.
  WaitEngine::Get().Join();
  WaitEngine::Get().UseVirtual(startTick, autoAdvance);
}
void AdvanceClock(std::uint64_t milliseconds) { WaitEngine::Get().Advance(milliseconds); }
std::uint64_t ClockNow() { return WaitEngine::Get().Now(); }

// Remembers whether this object did the joining, so that a nested one does not end the outer one's
// part. Participation is kept per thread, so create and destroy it on the same thread.
ClockParticipant::ClockParticipant() : joined_(!WaitEngine::Get().IsParticipant()) {
  if (joined_) WaitEngine::Get().Join();
}
ClockParticipant::~ClockParticipant() {
  if (joined_) WaitEngine::Get().Leave();
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

// Keeps the low 32 bits, so the value wraps to 0 after 2^32 milliseconds, about 49.7 days.
DWORD WINAPI GetTickCount() { return static_cast<DWORD>(WaitEngine::Get().Now()); }
ULONGLONG WINAPI GetTickCount64() { return WaitEngine::Get().Now(); }

void WINAPI Sleep(DWORD milliseconds) {
  // Gives up the processor without entering the engine, so a virtual clock does not move.
  if (milliseconds == 0) {
    WaitEngine::WakeReaders();
    sched_yield();
    return;
  }
  WaitEngine::Get().Wait({}, false, milliseconds);
}


}  // extern "C"
