// The device links through the machine's kernel host process: this test
// process has no host of its own, so CreateFile reaches the service.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "device/usb_ids.h"
#include "platform/kernel/kernel.h"
#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/testing/machine_fixture.h"
#include "platform/wdm/host.h"
#include "platform/wdm/remote.h"
#include "usbdriver/inf.h"

namespace ospry::testing {
namespace {

class RemoteTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    machine_.Install(mfp::testing::BinDir() / "2kscan.sy_", "C:\\WINNT\\system32\\drivers\\2kscan.sy_");
    std::filesystem::create_directories(machine_.Host("C:\\WINNT\\Inf"));
    const HardwareId ids[] = {{mfp::device::kDefaultUsbModel.vendorId, mfp::device::kDefaultUsbModel.productId}};
    machine_.WriteFile("C:\\WINNT\\Inf\\k7702k.inf", GenerateInf(InfNamesFor(false), ids));
    std::string text;
    ASSERT_EQ(mfp::wdm::KernelHostControl("plug K770 echo", &text), 0) << text;
  }
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(mfp::platform::StopService("kernel", &error)) << error;
  }

  static std::string Alias() {
    return "\\\\?\\USB#VID_2B8C&PID_0770#MFP0001#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}";
  }
  static HANDLE OpenAlias(DWORD* error = nullptr) {
    HANDLE h = CreateFileA(Alias().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OVERLAPPED, HANDLE{});
    if (error) *error = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    return h;
  }
};

TEST_F(RemoteTest, EchoThroughTheAliasOfTheMachinesHost) {
  ASSERT_EQ(mfp::wdm::KernelHost::Current(), nullptr);
  HANDLE h = OpenAlias();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  const char text[] = "across processes";
  DWORD n = 0;
  EXPECT_FALSE(WriteFile(h, text, sizeof text, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, sizeof text);
  char back[256] = {};
  EXPECT_FALSE(ReadFile(h, back, sizeof back, &n, &ov));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(n, sizeof text);
  EXPECT_STREQ(back, text);

  std::string status;
  EXPECT_EQ(mfp::wdm::KernelHostControl("status", &status), 0);
  EXPECT_NE(status.find("open    2"), std::string::npos) << status;  // the alias's two pipe files
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(mfp::wdm::KernelHostControl("status", &status), 0);
  EXPECT_NE(status.find("open    0"), std::string::npos) << status;
  CloseHandle(event);
}

TEST_F(RemoteTest, AReadOnAnIdleDeviceTimesOutOnVirtualTimeAndIsCancelled) {
  mfp::platform::UseVirtualClock(1000);
  HANDLE h = OpenAlias();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char back[256];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, back, sizeof back, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  std::uint64_t before = mfp::platform::ClockNow();
  EXPECT_EQ(WaitForSingleObject(event, 5000), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_GE(mfp::platform::ClockNow() - before, 5000u);
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  CloseHandle(h);
  CloseHandle(event);
}

struct Writer {
  HANDLE handle;
  const char* text;
  DWORD written = 0;
};

DWORD WINAPI WriteAfterFiveSeconds(LPVOID arg) {
  auto* w = static_cast<Writer*>(arg);
  Sleep(5000);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  WriteFile(w->handle, w->text, static_cast<DWORD>(std::strlen(w->text)), &w->written, &ov);
  GetOverlappedResult(w->handle, &ov, &w->written, TRUE);
  CloseHandle(event);
  return 0;
}

TEST_F(RemoteTest, AReadWaitedForEndsWithWhatAnotherThreadWritesLaterOnVirtualTime) {
  // The waiting thread reads the host's replies itself and still counts as
  // waiting: the writer's five seconds pass at once. It waits through
  // GetOverlappedResult, or on the request's event and then without
  // waiting, as the print monitor does. (Without a time-out: once the host
  // says the write waits on the device, virtual time may run to the end of
  // any time-out before the device's answer comes.)
  for (const bool onEvent : {false, true}) {
    SCOPED_TRACE(onEvent ? "on the event" : "in GetOverlappedResult");
    mfp::platform::UseVirtualClock(1000);
    HANDLE reader = OpenAlias();
    HANDLE writer = OpenAlias();
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    char back[256] = {};
    DWORD n = 0;
    EXPECT_FALSE(ReadFile(reader, back, sizeof back, &n, &ov));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    Writer w{writer, "later"};
    HANDLE thread = CreateThread(nullptr, 0, WriteAfterFiveSeconds, &w, 0, nullptr);
    if (onEvent) {
      EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
      EXPECT_TRUE(GetOverlappedResult(reader, &ov, &n, FALSE));
    } else {
      EXPECT_TRUE(GetOverlappedResult(reader, &ov, &n, TRUE));
    }
    EXPECT_EQ(std::string(back, n), "later");
    EXPECT_GE(mfp::platform::ClockNow(), 6000u);
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(w.written, 5u);
    CloseHandle(thread);
    CloseHandle(reader);
    CloseHandle(writer);
    CloseHandle(event);
  }
}

TEST_F(RemoteTest, AnOpenRightAfterTheHostStoppedReachesTheNextHost) {
  // The channel to a stopped host may fail its next write before its reader
  // has seen the hang-up: the open goes on to a new host all the same.
  for (int round = 0; round < 30; ++round) {
    DWORD error = 0;
    HANDLE h = OpenAlias(&error);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << "round " << round << ": " << error;
    CloseHandle(h);
    std::string reply;
    ASSERT_TRUE(mfp::platform::StopService("kernel", &reply)) << reply;
  }
}

TEST_F(RemoteTest, AHostThatDiesEndsTheRequestsInFlight) {
  HANDLE h = OpenAlias();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = event;
  char back[256];
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, back, sizeof back, &n, &ov));
  auto services = mfp::platform::Services();
  ASSERT_TRUE(services.front().running);
  ::kill(static_cast<pid_t>(services.front().pid), SIGKILL);
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  EXPECT_FALSE(WriteFile(h, back, 4, &n, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(h);
  // A new host starts on the next open, with the device that was plugged in
  // plugged in again: it echoes as the first one did, and the old
  // process's ending is known as that.
  EXPECT_GE(mfp::wdm::KernelHostsEnded(), 1u);
  DWORD error = 0;
  h = OpenAlias(&error);
  std::ifstream log(machine_.root() / "services" / "kernel.log");
  std::stringstream text;
  text << log.rdbuf();
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << error << " " << text.str();
  ResetEvent(event);
  const char again[] = "again";
  EXPECT_FALSE(WriteFile(h, again, sizeof again, &n, &ov));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_FALSE(ReadFile(h, back, sizeof back, &n, &ov));
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_STREQ(back, again);
  CloseHandle(h);
  CloseHandle(event);
  // One unplugged is not there in the next host.
  std::string reply;
  ASSERT_EQ(mfp::wdm::KernelHostControl("unplug", &reply), 0) << reply;
  ASSERT_TRUE(mfp::platform::StopService("kernel", &reply)) << reply;
  EXPECT_EQ(OpenAlias(&error), INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace ospry::testing
