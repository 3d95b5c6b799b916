// The platform clock (virtual, near the 32-bit wrap), waits, events,
// mutexes within and between processes, critical sections and threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::UseVirtualClock;

// Checks waits and the objects they work on, mostly with short or virtual times so that little
// real time passes. Tests that depend on time choose their clock first; on the virtual one a sleep
// moves the clock instead of lasting. Thread functions get a pointer to a local variable of the
// test and hand their result back as the exit code, so a test waits for its threads before it
// reads that result or lets the variable go. Named objects are also checked through a second
// handle or a child process.
TEST(ClockTest, VirtualSleepsTakeNoRealTimeAndWrapAt32Bits) {
  UseVirtualClock(0xFFFFFF00u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  // Just 256 ms are left before 2^32, so the 32-bit count ends at 29744 while the 64-bit one goes
  // on past the wrap.
  Sleep(30000);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u + 30000u);  // wrapped: 32 bits
  EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 30000u);
  mfp::platform::AdvanceClock(5);
  EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 30005u);
}

// The clock starts 16 ms before the wrap, so a 100 ms wait ends at tick 84. A deadline compared as
// a plain 32-bit number would seem to have passed already.
TEST(ClockTest, ATimedWaitEndsAtItsTimeOutAcrossTheWrap) {
  UseVirtualClock(0xFFFFFFF0u);
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 100), WAIT_TIMEOUT);
  EXPECT_EQ(GetTickCount(), 0xFFFFFFF0u + 100u);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

// The argument points to the caller's handle variable, which must outlive the thread. The return
// value 7 becomes the thread's exit code.
DWORD WINAPI SetAfter(LPVOID arg) {
  Sleep(1000);
  SetEvent(*static_cast<HANDLE*>(arg));
  return 7;
}

TEST(ClockTest, AWaiterWakesWhenAnotherThreadSignalsOnVirtualTime) {
  UseVirtualClock(1000);
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, SetAfter, &e, 0, nullptr);
  // The clock starts at 1000 and the thread signals 1000 ms later, so the wait ends at 2000; its
  // time-out would have come at 6000.
  EXPECT_EQ(WaitForSingleObject(e, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(GetTickCount(), 2000u);  // woken by the signal at 1000 ms, not by the time-out
  // The event is set before the thread function returns, so the exit code is certain only after
  // this wait.
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  CloseHandle(e);
}

TEST(ClockTest, ScaledTimeRunsFasterThanRealTime) {
  mfp::platform::UseScaledClock(1000.0, 50);
  const auto realStart = std::chrono::steady_clock::now();
  DWORD before = GetTickCount();
  Sleep(2000);  // two seconds of machine time, two real milliseconds
  // The unsigned difference stays right even if the tick count wraps in between.
  EXPECT_GE(GetTickCount() - before, 2000u);
  // A real two-second sleep would pass the first check too; the real time
  // taken must be far below it (a busy machine is given a wide margin).
  EXPECT_LT(std::chrono::steady_clock::now() - realStart, std::chrono::milliseconds(1000));
}

TEST(SemaphoreTest, CountsBetweenZeroAndItsMaximum) {
  // A maximum must be at least 1 and the initial count must lie from 0 to the maximum; otherwise
  // no handle is made.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 0, 0, nullptr), HANDLE{});
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(CreateSemaphoreA(nullptr, 3, 2, nullptr), HANDLE{});
  EXPECT_EQ(CreateSemaphoreA(nullptr, -1, 2, nullptr), HANDLE{});

  HANDLE s = CreateSemaphoreA(nullptr, 1, 2, nullptr);
  ASSERT_NE(s, HANDLE{});
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The count was used up by the first wait, so previous is 0 and the count becomes 2, its
  // maximum.
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  // Past the maximum nothing is released and the count stays.
  previous = -1;
  // The preset -1 shows that a failed release does not write the previous count.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
  EXPECT_EQ(previous, -1);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  HANDLE pair[2] = {s, s};
  // A wait for all rejects a repeated handle and takes nothing, so the two waits that follow still
  // find both counts.
  EXPECT_EQ(WaitForMultipleObjects(2, pair, TRUE, 0), WAIT_FAILED);  // one object twice
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_FALSE(ReleaseSemaphore(HANDLE{}, 1, nullptr));
  CloseHandle(s);
}

TEST(SemaphoreTest, AWaiterRunsWhenAnotherThreadReleasesAndNamesAreShared) {
  mfp::platform::UseVirtualClock();
  HANDLE s = CreateSemaphoreA(nullptr, 0, 1, "jobs");
  ASSERT_NE(s, HANDLE{});
  // Creating an existing name opens the same object and still gives a valid handle. The thread
  // waits through this handle while the release goes through the other.
  HANDLE same = CreateSemaphoreA(nullptr, 0, 1, "jobs");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  HANDLE thread = CreateThread(
      nullptr, 0, [](LPVOID p) -> DWORD { return WaitForSingleObject(*static_cast<HANDLE*>(p), 30000); }, &same, 0,
      nullptr);
  // Gives the thread time to start waiting. If the release came first, the count of 1 would remain
  // for it, so the result is the same.
  Sleep(100);
  EXPECT_TRUE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, WAIT_OBJECT_0);  // the release woke it, long before its time-out
  EXPECT_LT(mfp::platform::ClockNow(), 30000u);
  // With nothing released the wait ends at its time-out.
  EXPECT_EQ(WaitForSingleObject(s, 5000), WAIT_TIMEOUT);
  CloseHandle(thread);
  CloseHandle(same);
  CloseHandle(s);
}

TEST(EventTest, AutoResetReleasesOneWaitManualResetStays) {
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);
  HANDLE manual = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);

  HANDLE both[2] = {autoEvent, manual};
  SetEvent(manual);
  // The auto-reset event was used up above, so the wait is met by the handle at index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  // A wait for all that is not met must leave the manual event as it was and take nothing.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);  // the auto event is not set
  SetEvent(autoEvent);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // taken by the wait for all
  HANDLE twice[2] = {manual, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);

  HANDLE named = CreateEventA(nullptr, TRUE, FALSE, "Ready");
  HANDLE again = CreateEventA(nullptr, TRUE, FALSE, "Ready");
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  // Set through the second handle and seen through the first, which shows that both name one
  // event.
  SetEvent(again);
  EXPECT_EQ(WaitForSingleObject(named, 0), WAIT_OBJECT_0);
  for (HANDLE h : {autoEvent, manual, named, again}) CloseHandle(h);
  // The handle was closed in the loop above, so it is no longer valid to wait on.
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_FAILED);
}

// Tries the mutex without blocking and passes the wait's result out as the thread's exit code.
DWORD WINAPI TakeMutex(LPVOID arg) {
  return WaitForSingleObject(*static_cast<HANDLE*>(arg), 0);
}

DWORD WINAPI TakeAndQuit(LPVOID arg) {
  WaitForSingleObject(*static_cast<HANDLE*>(arg), 0);
  return 0;  // ends owning the mutex
}

// Ownership belongs to a thread and is counted: creation gives 1 and the wait makes it 2, so two
// releases succeed and the third fails because the mutex is no longer owned.
TEST(MutexTest, OwnershipRecursionAndAbandonment) {
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // the owner takes it again
  HANDLE t = CreateThread(nullptr, 0, TakeMutex, &m, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, WAIT_TIMEOUT);
  CloseHandle(t);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

  t = CreateThread(nullptr, 0, TakeAndQuit, &m, 0, nullptr);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  // An abandoned mutex is still handed to the waiter; the status just tells that its last owner
  // ended without releasing it. The next wait is an ordinary recursive one.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  CloseHandle(m);
}

TEST(MutexTest, NamedMutexesAreMachineWide) {
  mfp::testing::MachineRoot machine;
  mfp::testing::ChildProcess child(mfp::testing::InstallTestChild() + " hold-mutex DeviceMutex release");
  ASSERT_TRUE(child.started());
  // Reading this line first makes sure that the child owns the mutex before this process opens it.
  ASSERT_EQ(child.ReadLine(), "holding");
  HANDLE m = CreateMutexA(nullptr, FALSE, "DeviceMutex");
  ASSERT_TRUE(m);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));  // the child has it open
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  HANDLE other = OpenMutexA(SYNCHRONIZE, FALSE, "DeviceMutex");
  EXPECT_TRUE(other);
  child.WriteLine("go");
  EXPECT_EQ(child.Wait(), 0u);
  // WAIT_OBJECT_0 rather than WAIT_ABANDONED shows that the child released the mutex before it
  // ended.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(ReleaseMutex(m));
  // Opening never creates, so an unknown name gives a null handle.
  EXPECT_FALSE(OpenMutexA(SYNCHRONIZE, FALSE, "NoSuchMutex"));
  CloseHandle(other);
  CloseHandle(m);
  // With the child gone and this process's handles closed it is new again.
  HANDLE fresh = CreateMutexA(nullptr, TRUE, "DeviceMutex");
  ASSERT_TRUE(fresh);
  // A newly made mutex must reset the last error, or a code left by an earlier call would look
  // like an existing name.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  ReleaseMutex(fresh);
  CloseHandle(fresh);
}

// The value is a plain long guarded by the lock, which must be initialised before the threads
// start and deleted after they have ended.
struct Counter {
  CRITICAL_SECTION lock;
  long value = 0;
};

DWORD WINAPI CountUp(LPVOID arg) {
  auto* c = static_cast<Counter*>(arg);
  for (int i = 0; i < 10000; ++i) {
    EnterCriticalSection(&c->lock);
    EnterCriticalSection(&c->lock);  // recursive
    // Reading and writing in separate steps would lose counts if two threads got in together, so a
    // failing lock shows in the total.
    long v = c->value;
    c->value = v + 1;
    // Each enter needs its own leave; after the first one the thread still holds the section.
    LeaveCriticalSection(&c->lock);
    LeaveCriticalSection(&c->lock);
  }
  return 0;
}

TEST(ThreadTest, CriticalSectionsSerialiseThreads) {
  Counter c;
  InitializeCriticalSection(&c.lock);
  HANDLE threads[4];
  for (auto& t : threads) t = CreateThread(nullptr, 0, CountUp, &c, 0, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(4, threads, TRUE, INFINITE), WAIT_OBJECT_0);
  // Four threads add 10000 each.
  EXPECT_EQ(c.value, 40000);
  for (auto& t : threads) CloseHandle(t);
  DeleteCriticalSection(&c.lock);
}

// ExitThread does not return, so the function needs no return value; the flag is stored before it
// to show that the thread ran.
DWORD WINAPI Quit42(LPVOID arg) {
  static_cast<std::atomic<bool>*>(arg)->store(true);
  ExitThread(42);
}

TEST(ThreadTest, SuspendedThreadsStartOnResumeAndReportTheirExitCode) {
  std::atomic<bool> ran{false};
  DWORD id = 0;
  // The thread exists with an id but runs nothing until ResumeThread, so the flag and exit code
  // can be checked without a race.
  HANDLE t = CreateThread(nullptr, 1048576, Quit42, &ran, CREATE_SUSPENDED, &id);
  ASSERT_TRUE(t);
  EXPECT_NE(id, 0u);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_FALSE(ran);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ABOVE_NORMAL);
  // 7 is not an accepted priority level.
  EXPECT_FALSE(SetThreadPriority(t, 7));
  // The result is the suspend count before the call: 1 means that this call lets the thread run.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(ran);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  CloseHandle(t);
}

// Increment and decrement return the new value, the exchange calls the old one. The value goes 5,
// 6, 5, 9, 12, 1; the last compare expects 12, finds 1 and changes nothing.
TEST(ThreadTest, InterlockedOperations) {
  LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 2, 12), 1);
  EXPECT_EQ(v, 1);
}

}  // namespace
