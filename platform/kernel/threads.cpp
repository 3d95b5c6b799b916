// CreateThread and the thread objects that handles name.
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/sync.h"

namespace mfp::platform {
namespace {

constexpr SIZE_T kMinimumStack = 8u << 20;  // room for sanitizer builds

// What a thread handle names. The handle table and the running thread share ownership, so the exit
// code can still be read after the thread ends. start_ and parameter_ stay as constructed; the
// other fields change under the engine's mutex.
class ThreadObject : public Waitable {
 public:
  ThreadObject(LPTHREAD_START_ROUTINE start, LPVOID parameter, bool suspended)
      : Waitable(ObjectKind::Thread), start_(start), parameter_(parameter), suspendCount_(suspended ? 1 : 0) {}
  bool IsSignaled(DWORD) const override { return done_; }

  LPTHREAD_START_ROUTINE start_;
  LPVOID parameter_;
  // 0 until ThreadMain has stored the id; CreateThread waits for that change.
  DWORD id_ = 0;
  // Looked at by the gate before the start routine runs, so it holds back only a thread that has
  // not begun.
  DWORD suspendCount_;
  bool done_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  int priority_ = THREAD_PRIORITY_NORMAL;
};

// Resumption of a suspended thread.
class ResumeGate : public Waitable {
 public:
  explicit ResumeGate(const ThreadObject& t) : Waitable(ObjectKind::Other), thread_(t) {}
  bool IsSignaled(DWORD) const override { return thread_.suspendCount_ == 0; }

 private:
  const ThreadObject& thread_;
};

// Carries the code from ExitThread up to ThreadMain, so that the stack unwinds and destructors run
// on the way.
struct ThreadExit {
  DWORD code;
};

thread_local std::shared_ptr<ThreadObject> t_self;  // set on threads made by CreateThread

struct StartBlock {
  std::shared_ptr<ThreadObject> thread;
};

// The order matters. Hooks run first, without the engine's mutex and before the thread counts as
// done. The end is then announced under the mutex, and only after that does the thread stop
// counting as running; the other way round, a virtual clock could jump ahead before those waiting
// for this thread were woken.
void ThreadsFinish(const std::shared_ptr<ThreadObject>& self, DWORD code) {
  RunThreadExitHooks();
  AbandonMutexesOfThisThread();
  auto& engine = WaitEngine::Get();
  {
    std::lock_guard lock(engine.mutex());
    self->exitCode_ = code;
    self->done_ = true;
    engine.NotifyLocked();
  }
  engine.ThreadEnded();
}

void* ThreadMain(void* arg) {
  std::unique_ptr<StartBlock> block(static_cast<StartBlock*>(arg));
  auto self = block->thread;
  t_self = self;
  auto& engine = WaitEngine::Get();
  // Only marks this thread as a participant; ExpectThread in CreateThread has already counted it.
  engine.ThreadStarted();
  {
    std::unique_lock lock(engine.mutex());
    // Published before the gate, so that CreateThread can return while a suspended thread is still
    // held.
    self->id_ = CurrentThreadState().id;
    engine.NotifyLocked();
    ResumeGate gate(*self);
    Waitable* list[1] = {&gate};
    // Returns at once unless the thread was created suspended; the mutex is free while it blocks.
    engine.WaitLocked(lock, list, false, INFINITE);
  }
  DWORD code = 0;
  try {
    code = self->start_(self->parameter_);
  } catch (const ThreadExit& e) {
    code = e.code;
  }
  ThreadsFinish(self, code);
  t_self.reset();
  return nullptr;
}

bool ValidPriority(int p) {
  return p == THREAD_PRIORITY_IDLE || p == THREAD_PRIORITY_TIME_CRITICAL ||
         (p >= THREAD_PRIORITY_LOWEST && p <= THREAD_PRIORITY_HIGHEST);
}

// (HANDLE)-2 is what GetCurrentThread returns. Gives null for it on a thread that CreateThread did
// not make, which the priority functions deal with beforehand.
std::shared_ptr<ThreadObject> ResolveThread(HANDLE h) {
  if (h == (HANDLE)-2) {
    if (t_self) return t_self;
    return nullptr;
  }
  return Resolve<ThreadObject>(h, ObjectKind::Thread);
}

// Never destroyed, so that threads ending during process exit can still use it.
std::vector<ThreadExitHook>& Hooks() {
  static auto* hooks = new std::vector<ThreadExitHook>;
  return *hooks;
}
std::mutex& HooksLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

}  // namespace

void AddThreadExitHook(ThreadExitHook hook) {
  std::lock_guard lock(HooksLock());
  if (std::find(Hooks().begin(), Hooks().end(), hook) == Hooks().end()) Hooks().push_back(hook);
}

void RunThreadExitHooks() {
  std::vector<ThreadExitHook> hooks;
  {
    std::lock_guard lock(HooksLock());
    // Copied, so that hooks run without the lock and may add hooks themselves; one added now is
    // first called by a later run.
    hooks = Hooks();
  }
  for (auto hook : hooks) hook();
}

}  // namespace mfp::platform

using namespace mfp::platform;

extern "C" {

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId) {
  if (!start) return Fail(ERROR_INVALID_PARAMETER, HANDLE{});
  auto thread = std::make_shared<ThreadObject>(start, parameter, (flags & CREATE_SUSPENDED) != 0);
  std::uint32_t id = HandleTable::Get().Insert(thread);
  if (id == 0) return Fail(ERROR_TOO_MANY_OPEN_FILES, HANDLE{});

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, std::max(stackSize, kMinimumStack));
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto& engine = WaitEngine::Get();
  // Counts the new thread as running before it exists, so that a virtual clock cannot jump while
  // it is on its way. ThreadNotStarted takes this back.
  engine.ExpectThread();
  pthread_t native;
  auto* block = new StartBlock{thread};
  int rc = pthread_create(&native, &attr, ThreadMain, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // ThreadMain never ran, so the block still belongs to this function.
    delete block;
    HandleTable::Get().Remove(id);
    engine.ThreadNotStarted();
    return Fail(ERROR_NOT_ENOUGH_MEMORY, HANDLE{});
  }
  {
    // The id is known once the thread runs; callers may read it at once.
    std::unique_lock lock(engine.mutex());
    class Started : public Waitable {
     public:
      explicit Started(const ThreadObject& t) : Waitable(ObjectKind::Other), t_(t) {}
      bool IsSignaled(DWORD) const override { return t_.id_ != 0; }
      const ThreadObject& t_;
    } started(*thread);
    Waitable* list[1] = {&started};
    engine.WaitLocked(lock, list, false, INFINITE);
    if (threadId) *threadId = thread->id_;
  }
  return HANDLE(id);
}

// A thread without a ThreadObject has no ThreadMain to catch the exception, so its mutexes and its
// place in the clock are given up here.
void WINAPI ExitThread(DWORD exitCode) {
  if (t_self) throw ThreadExit{exitCode};
  AbandonMutexesOfThisThread();
  WaitEngine::Get().Leave();
  pthread_exit(nullptr);
}

BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode) {
  auto t = ResolveThread(thread);
  if (!t) return Fail(ERROR_INVALID_HANDLE, FALSE);
  if (!exitCode) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  std::lock_guard lock(WaitEngine::Get().mutex());
  *exitCode = t->done_ ? t->exitCode_ : STILL_ACTIVE;
  return TRUE;
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  auto t = ResolveThread(thread);
  if (!t) return static_cast<DWORD>(-1);
  auto& engine = WaitEngine::Get();
  std::lock_guard lock(engine.mutex());
  DWORD previous = t->suspendCount_;
  // The first test keeps the count from wrapping below 0. Going from 2 to 1 wakes nobody; going
  // from 1 to 0 opens the gate.
  if (t->suspendCount_ > 0 && --t->suspendCount_ == 0) engine.NotifyLocked();
  return previous;
}

BOOL WINAPI SetThreadPriority(HANDLE thread, int priority) {
  if (!ValidPriority(priority)) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  // A thread without a ThreadObject keeps its priority in its own thread state. In both cases the
  // value is recorded for GetThreadPriority and not passed to the scheduler here.
  if (thread == (HANDLE)-2 && !t_self) {
    CurrentThreadState().priority = priority;
    return TRUE;
  }
  auto t = ResolveThread(thread);
  if (!t) return Fail(ERROR_INVALID_HANDLE, FALSE);
  std::lock_guard lock(WaitEngine::Get().mutex());
  t->priority_ = priority;
  return TRUE;
}

int WINAPI GetThreadPriority(HANDLE thread) {
  if (thread == (HANDLE)-2 && !t_self) return CurrentThreadState().priority;
  auto t = ResolveThread(thread);
  if (!t) return Fail(ERROR_INVALID_HANDLE, THREAD_PRIORITY_ERROR_RETURN);
  std::lock_guard lock(WaitEngine::Get().mutex());
  return t->priority_;
}

HANDLE WINAPI GetCurrentThread() { return (HANDLE)-2; }
DWORD WINAPI GetCurrentThreadId() { return CurrentThreadState().id; }

}  // extern "C"
