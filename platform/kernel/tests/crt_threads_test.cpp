// The run-time's threads: the program hands work to a thread and waits for
// the event it sets.
#include <gtest/gtest.h>

#include "platform/kernel/crt_threads.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"

namespace {

// Exercises _beginthread and _beginthreadex with a Work that test and thread share by pointer. The
// worker stores its value before it sets the event, so a test that has waited may read it; Work
// must outlive the thread.
struct Work {
  HANDLE done;
  int value = 0;
};

void Worker(void* p) {
  auto* work = static_cast<Work*>(p);
  work->value = 42;
  SetEvent(work->done);
}

unsigned CountingWorker(void* p) {
  static_cast<Work*>(p)->value += 1;
  return 7;
}

TEST(CrtThreads, TheThreadRunsAndSignals) {
  mfp::platform::UseVirtualClock();
  Work work{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  // The event resets itself after each wait, so every pass needs a signal from its own thread.
  for (int pass = 0; pass < 3; ++pass) {
    work.value = 0;
    ASSERT_NE(_beginthread(Worker, 0, &work), static_cast<std::uintptr_t>(-1));
    ASSERT_EQ(WaitForSingleObject(work.done, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(work.value, 42);
  }
  CloseHandle(work.done);

  // _beginthreadex: the handle is the caller's, with the exit code.
  unsigned id = 0;
  auto h = HANDLE(static_cast<std::uint32_t>(_beginthreadex(nullptr, 0, CountingWorker, &work, 0, &id)));
  ASSERT_TRUE(h);
  EXPECT_NE(id, 0u);
  ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_TRUE(CloseHandle(h));
  mfp::platform::UseRealClock();
}

TEST(CrtThreads, AThreadThatCannotBeMadeFailsWithoutRunning) {
  Work work{};
  // Refuses the next allocation. The two calls report failure differently, -1 and 0; the limit is
  // lifted afterwards because it is global and would hit later tests.
  mfp::platform::FailAllocationsAfter(0);
  EXPECT_EQ(_beginthread(Worker, 0, &work), static_cast<std::uintptr_t>(-1));
  EXPECT_EQ(_beginthreadex(nullptr, 0, CountingWorker, &work, 0, nullptr), 0u);
  mfp::platform::FailAllocationsAfter(-1);
  EXPECT_EQ(work.value, 0);
  EXPECT_EQ(_beginthread(nullptr, 0, nullptr), static_cast<std::uintptr_t>(-1));
}

}  // namespace
