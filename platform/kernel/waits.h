// The platform clock and the wait engine: GetTickCount, Sleep and every wait
// with a time-out run here, on real, scaled or virtual time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "platform/kernel/handles.h"

namespace mfp::platform {

enum class AcquireResult { Acquired, Abandoned, Missed };

class Waitable;

// What will signal an object, where a waiting thread can read it itself (a
// service channel whose reply sets an event): WaitForSingleObject and
// WaitForMultipleObjects wait through it, so that the reply wakes the
// waiter straight from the socket.
class WaitSource {
 public:
  virtual DWORD WaitThrough(std::span<Waitable* const> objects, bool waitAll, DWORD timeoutMs) = 0;

 protected:
  ~WaitSource() = default;
};

// A kernel object that can be waited for. Every method runs with the wait
// engine's lock held; a change of state calls WaitEngine::NotifyLocked().
class Waitable : public KernelObject {
 public:
  using KernelObject::KernelObject;
  virtual bool IsSignaled(DWORD threadId) const = 0;
  // Takes the object for the waiter (resets an auto-reset event, owns a
  // mutex). Missed: another process took it first.
  virtual AcquireResult Acquire(DWORD threadId) {
    (void)threadId;
    return AcquireResult::Acquired;
  }
  // Undoes Acquire when a wait for all objects cannot complete.
  virtual void Unacquire(DWORD threadId) { (void)threadId; }
  // Its state changes outside this process (another process, a child's
  // exit): the engine polls it, and a thread waiting for it keeps the
  // virtual clock from jumping.
  virtual bool IsExternal() const { return false; }
  // A thread that waits for it without a time-out is idle, not stuck (a
  // message loop waiting for input): the engine does not warn about it.
  virtual bool IsIdleWait() const { return false; }

  // Engine lock: the source that will signal it next, if any.
  std::weak_ptr<WaitSource> source;
};

enum class ClockMode { Real, Scaled, Virtual };

// A waiter that reads, while it waits, the source its objects hear from (a
// service's socket), instead of sleeping until another thread has read it
// and woken it: one hand-over fewer for every reply.
class WaitPump {
 public:
  // Runs without the engine lock. Returns once `wakeFd` is readable (the
  // engine writes it when the wait may be over or the clock moved, and
  // clears it itself), after it handled what the source brought, or after
  // at most `timeout` (negative: no limit).
  virtual void Pump(int wakeFd, std::chrono::milliseconds timeout) = 0;

 protected:
  ~WaitPump() = default;
};

class WaitEngine {
 public:
  static WaitEngine& Get();

  std::mutex& mutex() { return mutex_; }
  // Wakes the waiters that a state change may satisfy. Lock held.
  void NotifyLocked();

  // WaitForSingleObject/WaitForMultipleObjects: WAIT_OBJECT_0 + i,
  // WAIT_ABANDONED_0 + i or WAIT_TIMEOUT. No objects: a sleep.
  // With a pump, the waiting thread runs it rather than sleeping; the wait
  // counts on the clock exactly as without.
  DWORD Wait(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds, WaitPump* pump = nullptr);
  // The same with the lock already held (critical sections).
  DWORD WaitLocked(std::unique_lock<std::mutex>& lock, std::span<Waitable* const> objects, bool waitAll,
                   DWORD milliseconds, WaitPump* pump = nullptr);
  // The calling thread's wake descriptor (an eventfd) that the engine writes
  // when a pumping wait of this thread may be over.
  static int ThreadWakeFd();

  std::uint64_t Now() const;
  ClockMode mode() const { return mode_; }
  void UseReal(double factor, std::optional<std::uint64_t> startTick);
  void UseVirtual(std::uint64_t startTick, bool autoAdvance);
  void Advance(std::uint64_t milliseconds);
  // Environment for a child process, so that it keeps this clock.
  std::vector<std::pair<std::string, std::string>> ChildEnvironment() const;

  // Participants: a waiting participant lets the virtual clock move.
  void Join();   // the calling thread becomes a participant
  void Leave();  // ... and stops being one
  // A thread about to be made by CreateThread: counted as running from now.
  void ExpectThread();
  void ThreadNotStarted();  // the announced thread could not be made
  // Called on a thread that ExpectThread announced, as it starts and ends.
  void ThreadStarted();
  void ThreadEnded();
  bool IsParticipant() const;
  // Work that no thread of the process stands for (requests queued to a
  // worker, a reply awaited from a service): while held, the virtual clock
  // stands still as if a participant were running.
  void HoldClock();
  void ReleaseClock();

  // Readers that a pumping wait took over and that nobody reads now (a
  // channel whose last pumping thread went on with its work) read in the
  // background again once a thread waits in any other way, yields or asks
  // for a result without waiting: what they bring then waits for nobody's
  // next pump. `hook` does that; it runs with or without the engine lock.
  static void SetReaderHook(void (*hook)());
  static void WakeReaders();

 private:
  WaitEngine();
  struct Blocked;
  std::uint64_t NowLocked() const;
  int TryAcquireLocked(std::span<Waitable* const> objects, bool waitAll, DWORD threadId, DWORD* result);
  bool SatisfiableLocked(const Blocked& b) const;
  void MaybeAdvanceLocked();
  void ExpireLocked();

  std::mutex mutex_;
  ClockMode mode_ = ClockMode::Real;
  double factor_ = 1.0;
  std::int64_t base_ = 0;          // real and scaled: tick = base + monotonic ms * factor
  std::uint64_t virtualNow_ = 0;   // virtual: the tick itself
  bool autoAdvance_ = true;
  int running_ = 1;                // participants not waiting; the main thread counts from the start
  bool warnedStuck_ = false;
  std::vector<Blocked*> blocked_;
};

// The calling thread's id and participation, kept per thread.
struct ThreadState {
  DWORD id = 0;
  bool participant = false;
  int priority = 0;
};
ThreadState& CurrentThreadState();

// Work that a thread made by CreateThread does as it ends, before its end
// is signalled (the user area drops the thread's windows there). Other
// threads do it from their thread-local destructors.
using ThreadExitHook = void (*)();
void AddThreadExitHook(ThreadExitHook hook);
void RunThreadExitHooks();

}  // namespace mfp::platform
