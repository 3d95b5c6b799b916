// Programs of the machine root started under their Windows names: exit
// codes, termination, command lines and what a process's end releases.
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

// Runs child programs under Windows paths and checks what their parent can observe: exit codes,
// affinity, command lines, start errors and their end with the parent. SetUp installs the test
// child and keeps its command in child_, to which a test appends a verb such as "exit 17" or
// "wait-stdin" to choose the behaviour. Tests that need a process which is still running use
// wait-stdin, end it with TerminateProcess and then collect it with Wait.
class ProcessTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override { child_ = mfp::testing::InstallTestChild(); }
  std::string child_;
};

TEST_F(ProcessTest, ExitCodesAndTermination) {
  mfp::testing::ChildProcess quits(child_ + " exit 17");
  ASSERT_TRUE(quits.started());
  EXPECT_EQ(quits.Wait(), 17u);

  mfp::testing::ChildProcess waits(child_ + " wait-stdin");
  ASSERT_TRUE(waits.started());
  DWORD code = 0;
  // The query succeeds on a running process too, so the return value alone does not tell that it
  // has ended; the code does.
  EXPECT_TRUE(GetExitCodeProcess(waits.process(), &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // 0xDEAD does not fit the eight bits of a POSIX exit status, which would keep just 0xAD, so the
  // check below needs the full 32-bit code to come through.
  EXPECT_TRUE(TerminateProcess(waits.process(), 0xDEAD));
  EXPECT_EQ(waits.Wait(), 0xDEADu);
  EXPECT_FALSE(TerminateProcess(waits.process(), 1));  // already ended
}

// The process's processors follow its affinity; another process's are not
// told.
TEST_F(ProcessTest, TheAffinityMaskIsThisProcesssOwn) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  // Processor 0 may be outside the allowed set, so the test pins itself to the lowest processor it
  // already has.
  int first = 0;
  while (!CPU_ISSET(first, &saved)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  DWORD_PTR mine = 0, all = 0;
  EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
  // Restored before the second query, which must see the whole set again, and before a child is
  // started that would inherit the narrow mask.
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
  // Bit n stands for processor n: pinned to processor 3, the mask is 8.
  EXPECT_EQ(mine, DWORD_PTR{1} << first);
  EXPECT_EQ(mine & all, mine);
  EXPECT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &mine, &all));
  // The mask has 64 bits, so on 96 processors the expected count is 64.
  EXPECT_EQ(static_cast<int>(__builtin_popcountll(mine)), std::min(CPU_COUNT(&saved), 64));

  mfp::testing::ChildProcess other(child_ + " wait-stdin");
  ASSERT_TRUE(other.started());
  EXPECT_FALSE(GetProcessAffinityMask(other.process(), &mine, &all));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(GetProcessAffinityMask(GetCurrentProcess(), nullptr, &all));
  TerminateProcess(other.process(), 0);
  other.Wait();
}

// The programs a process starts after it asked for it end with it, also
// when it ends without a word (as a killed service does).
TEST_F(ProcessTest, ChildrenEndWithAParentThatAskedForIt) {
  // Made before the fork so that both sides hold it; the forked child's memory is separate, and
  // the pipe carries the process id out of it.
  int pids[2];
  ASSERT_EQ(::pipe(pids), 0);
  const int status = mfp::testing::RunInChild([&] {
    // Has to come before CreateProcessA, since the request covers programs started after it. The
    // distinct return values 1, 2 and 3 tell which step failed.
    if (!mfp::platform::EndChildrenWithProcess()) return 1;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    std::string line = child_ + " idle";
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
      return 2;
    return ::write(pids[1], &started.dwProcessId, sizeof started.dwProcessId) == sizeof started.dwProcessId ? 0 : 3;
  });
  // Checked before the read: had the child failed without writing, the read would block, because
  // this process still holds the write end open.
  ASSERT_EQ(status, 0);
  DWORD pid = 0;
  ASSERT_EQ(::read(pids[0], &pid, sizeof pid), static_cast<ssize_t>(sizeof pid));
  ::close(pids[0]);
  ::close(pids[1]);
  // Its end is waited for (at most ten seconds), not slept for.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) {
    EXPECT_EQ(errno, ESRCH);  // ended already
    return;
  }
  // A pidfd turns readable when its process ends, so poll gives 1 then and 0 when the time runs
  // out.
  pollfd ended{process, POLLIN, 0};
  EXPECT_EQ(::poll(&ended, 1, 10000), 1) << "the child outlived its parent";
  ::close(process);
}

TEST_F(ProcessTest, TheChildSeesItsCommandLineAndTheMachine) {
  mfp::testing::ChildProcess child("\"C:\\CHILD.EXE\" echo-command-line \"two words\"");
  ASSERT_TRUE(child.started());
  // The quotes round the program and the argument must arrive unchanged, not stripped or split.
  EXPECT_EQ(child.ReadLine(), "\"C:\\CHILD.EXE\" echo-command-line \"two words\"");
  EXPECT_EQ(child.Wait(), 0u);
}

TEST_F(ProcessTest, ProgramsAreFoundByNameAndCheckedBeforeStart) {
  // A bare name is looked for in the system folder too; ".exe" is added.
  std::filesystem::copy_file(machine_.root() / "c/child.exe", machine_.Host("C:\\WINNT\\system32\\Helper.exe"));
  mfp::testing::ChildProcess byName("helper exit 3");
  ASSERT_TRUE(byName.started());
  EXPECT_EQ(byName.Wait(), 3u);

  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info = {};
  char missing[] = "C:\\nothing.exe";
  EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // This file exists but cannot be run, which must give a different error from a missing one.
  machine_.WriteFile("C:\\text.exe", "not a program");
  char text[] = "C:\\text.exe";
  EXPECT_FALSE(CreateProcessA(nullptr, text, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  // WinExec returns the error code itself; results above 31 mean the program was started.
  EXPECT_EQ(WinExec("C:\\nothing.exe", SW_SHOW), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
  EXPECT_GT(WinExec((child_ + " exit 0").c_str(), SW_SHOW), 31u);
}

}  // namespace
