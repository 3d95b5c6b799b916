// The device lock between processes and within one, on the virtual clock:
// time-outs, the 300-second cap, refusal of a second request, release by
// unloading or by the end of the holder, and requests across the tick wrap.
#include <gtest/gtest.h>

#include "devlock/vantil.h"
#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

constexpr const char* kDll = "C:\\WINNT\\system32\\vantil.dll";
constexpr const char* kLockFile = "C:\\WINNT\\system32\\khmbllcu.ifl";

class DeviceLockTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "vantil.dll", kDll);
    machine_.WriteFile(kLockFile, "");
    child_ = mfp::testing::InstallTestChild();
    module_ = LoadLibraryA("vantil.dll");  // from the system folder, as the print monitor finds it
    ASSERT_TRUE(module_);
    rqst_ = reinterpret_cast<RqstResFn>(GetProcAddress(module_, "RqstRes"));
    rls_ = reinterpret_cast<RlsResFn>(GetProcAddress(module_, "RlsRes"));
    ASSERT_TRUE(rqst_ && rls_);
  }
  void TearDown() override {
    if (module_) FreeLibrary(module_);
  }
  // True when a process other than this one could take the lock now (the
  // other process's one-second request runs on its own virtual clock).
  bool FreeForOthers() {
    mfp::testing::ChildProcess other(child_ + " lock " + kDll + " 1");
    std::string answer = other.ReadLine();
    other.WriteLine("release");
    return answer == "granted 1";
  }
  // A child that holds the lock until told.
  std::unique_ptr<mfp::testing::ChildProcess> Holder() {
    auto holder = std::make_unique<mfp::testing::ChildProcess>(child_ + " lock " + kDll + " 1");
    EXPECT_EQ(holder->ReadLine(), "granted 1");
    return holder;
  }

  std::string child_;
  HMODULE module_{};
  RqstResFn rqst_ = nullptr;
  RlsResFn rls_ = nullptr;
};

TEST_F(DeviceLockTest, TakeHoldAndRelease) {
  mfp::platform::UseVirtualClock(5000);
  EXPECT_EQ(rqst_(0), 0);  // no tries at all
  EXPECT_EQ(GetTickCount(), 5000u);
  EXPECT_EQ(rqst_(30), 1);
  EXPECT_EQ(GetTickCount(), 5000u);  // granted at the first try
  EXPECT_FALSE(FreeForOthers());
  DWORD before = GetTickCount();
  EXPECT_EQ(rqst_(30), 0);  // a second request in the holding process is refused at once
  EXPECT_EQ(GetTickCount(), before);
  EXPECT_FALSE(FreeForOthers());  // and the first hold stands
  EXPECT_EQ(rls_(), 1);
  EXPECT_TRUE(FreeForOthers());
  EXPECT_EQ(rls_(), 1);  // nothing held: still 1
}

TEST_F(DeviceLockTest, ARequestLastsItsTimeOutWhileAnotherProcessHoldsTheLock) {
  auto holder = Holder();
  mfp::platform::UseVirtualClock(0);
  EXPECT_EQ(rqst_(1), 0);
  // 20 tries, each wait more than 50 ms long.
  EXPECT_EQ(GetTickCount(), 20u * 51u);
}

TEST_F(DeviceLockTest, TheTimeOutIsCappedAt300Seconds) {
  DeleteFileA(kLockFile);  // a missing lock file looks like a device that stays busy
  for (WORD seconds : {WORD(300), WORD(301), WORD(65535)}) {
    mfp::platform::UseVirtualClock(0);
    EXPECT_EQ(rqst_(seconds), 0) << seconds;
    EXPECT_EQ(GetTickCount(), 6000u * 51u) << seconds;
  }
}

DWORD WINAPI Request30(LPVOID arg) {
  auto rqst = *static_cast<RqstResFn*>(arg);
  return rqst(30);
}

TEST_F(DeviceLockTest, ARequestSucceedsSoonAfterTheHolderReleases) {
  auto holder = Holder();
  mfp::platform::UseVirtualClock(0);
  HANDLE requester = CreateThread(nullptr, 0, Request30, &rqst_, 0, nullptr);
  Sleep(500);
  // While this thread talks to the holder the virtual clock stands still.
  holder->WriteLine("release");
  ASSERT_EQ(holder->ReadLine(), "released");
  DWORD releasedAt = GetTickCount();
  ASSERT_EQ(WaitForSingleObject(requester, INFINITE), WAIT_OBJECT_0);
  DWORD granted = 0;
  GetExitCodeThread(requester, &granted);
  EXPECT_EQ(granted, 1u);
  EXPECT_LE(GetTickCount() - releasedAt, 51u);
  CloseHandle(requester);
  holder->WriteLine("done");
  rls_();
}

TEST_F(DeviceLockTest, UnloadingOrEndingTheHolderFreesTheLock) {
  mfp::platform::UseVirtualClock(0);
  for (const char* how : {"unload", "exit"}) {
    mfp::testing::ChildProcess holder(child_ + " lock " + kDll + " 1");
    ASSERT_EQ(holder.ReadLine(), "granted 1") << how;
    EXPECT_EQ(rqst_(1), 0) << how;
    holder.WriteLine(how);
    if (std::string(how) == "unload") {
      EXPECT_EQ(holder.ReadLine(), "released");
      holder.WriteLine("done");
    }
    holder.Wait();
    EXPECT_EQ(rqst_(1), 1) << how;
    rls_();
  }
  // This process's own unload gives up what it holds, too.
  EXPECT_EQ(rqst_(1), 1);
  FreeLibrary(module_);
  module_ = HMODULE{};
  EXPECT_TRUE(FreeForOthers());
}

TEST_F(DeviceLockTest, ARequestStartedJustBeforeTheTickWrapStillWaitsItsTimeOut) {
  auto holder = Holder();
  mfp::platform::UseVirtualClock(0xFFFFFFFFull - 20);
  EXPECT_EQ(rqst_(1), 0);
  EXPECT_EQ(GetTickCount64() - (0xFFFFFFFFull - 20), 20u * 51u);
}

}  // namespace
