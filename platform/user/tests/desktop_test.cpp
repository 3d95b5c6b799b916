// The machine-wide desktop between two processes: finding another
// program's window, sends with their data copied for the call, the order
// of notifications, sends to hung and dead windows returning within their
// time-out, scripted input and rendering carried out by the owner, and
// the endpoints the processes serve on.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/testing/child_process.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::testing::ChildProcess;

class DesktopTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::UseVirtualClock();
    child_ = std::make_unique<ChildProcess>(mfp::testing::InstallTestChild() + " window \"Child Window\"");
    ASSERT_TRUE(child_->started());
    std::string ready = child_->ReadLine();
    ASSERT_EQ(ready.rfind("ready ", 0), 0u) << ready;
    window_ = HWND(static_cast<std::uint32_t>(std::stoul(ready.substr(6))));
    EXPECT_EQ(WaitForInputIdle(child_->process(), 10000), 0u);
  }

  // The desktop endpoints of a process under the machine root.
  std::vector<std::filesystem::path> EndpointsOf(DWORD pid) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(mfp::platform::MachineRoot() / "desktop", ec)) {
      if (e.path().filename().string().rfind(std::to_string(pid) + "-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }

  std::unique_ptr<ChildProcess> child_;
  HWND window_{};
};

TEST_F(DesktopTest, AnotherProgramsWindowIsFoundAndDescribed) {
  EXPECT_EQ(FindWindowA(nullptr, "child window"), window_);  // without regard to case
  EXPECT_EQ(FindWindowA("ChildWindow", nullptr), window_);
  EXPECT_FALSE(FindWindowA(nullptr, "Child"));
  EXPECT_TRUE(IsWindow(window_));
  char caption[32];
  EXPECT_EQ(GetWindowTextA(window_, caption, sizeof caption), 12);
  EXPECT_STREQ(caption, "Child Window");
  DWORD pid = 0;
  EXPECT_NE(GetWindowThreadProcessId(window_, &pid), 0u);
  EXPECT_EQ(pid, GetProcessId(child_->process()));
  HWND button = GetDlgItem(window_, 77);
  ASSERT_TRUE(button);
  EXPECT_EQ(GetParent(button), window_);
  RECT w, b;
  GetWindowRect(window_, &w);
  GetWindowRect(button, &b);
  EXPECT_EQ(w.right - w.left, 240);
  EXPECT_EQ(b.right - b.left, 80);
  EXPECT_GT(b.left, w.left);

  auto windows = mfp::platform::DesktopWindows(true);
  auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& i) { return i.hwnd == window_; });
  ASSERT_NE(it, windows.end());
  ASSERT_NE(it + 1, windows.end());
  EXPECT_EQ((it + 1)->hwnd, button);
  EXPECT_EQ((it + 1)->depth, 1);
  EXPECT_EQ((it + 1)->text, u"Go");
  EXPECT_EQ(mfp::platform::FindDesktopWindow("Child Window"), window_);
  EXPECT_EQ(mfp::platform::FindDesktopWindow(std::to_string(window_.value)), window_);

  // Registered numbers are the machine's.
  child_->WriteLine("register Shared Message");
  EXPECT_EQ(child_->ReadLine(), "number " + std::to_string(RegisterWindowMessageA("Shared Message")));
}

TEST_F(DesktopTest, SendsCarryTheirDataAndKeepTheOrderOfNotifications) {
  EXPECT_EQ(SendMessageA(window_, WM_USER + 1, 21, 0), 42);

  const char bytes[] = {1, 2, 3, 4};
  COPYDATASTRUCT copy{1000, sizeof bytes, const_cast<char*>(bytes)};
  EXPECT_EQ(SendMessageW(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)), 1010);

  EXPECT_TRUE(SetWindowTextW(window_, u"Renamed \u00e9"));
  char caption[32];
  EXPECT_EQ(SendMessageA(window_, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(caption)), 7);  // cut, terminated
  EXPECT_STREQ(caption, "Renamed");
  EXPECT_EQ(FindWindowW(nullptr, u"Renamed \u00e9"), window_);

  for (WPARAM v = 1; v <= 5; ++v) EXPECT_TRUE(SendNotifyMessageA(window_, WM_USER + 2, v, 0));
  EXPECT_EQ(SendMessageA(window_, WM_USER + 3, 0, 0), 12345);
  // Pointers other than the copied ones cannot cross.
  EXPECT_FALSE(PostMessageA(window_, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copy)));
}

TEST_F(DesktopTest, SendsToHungAndDeadWindowsReturnWithinTheirTimeOut) {
  // The child hangs in its procedure; the clock moves on once it does.
  std::thread clock([&] {
    EXPECT_EQ(child_->ReadLine(), "hung");
    mfp::platform::AdvanceClock(10000);
  });
  DWORD_PTR result = 7;
  DWORD start = GetTickCount();
  EXPECT_FALSE(SendMessageTimeoutA(window_, WM_USER + 9, 0, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_EQ(result, 0u);
  EXPECT_GE(GetTickCount() - start, 10000u);
  clock.join();
  child_->WriteLine("release");
  // Answers that come too late are let go; the next send gets its own.
  EXPECT_EQ(SendMessageA(window_, WM_USER + 1, 4, 0), 8);

  TerminateProcess(child_->process(), 3);
  child_->Wait();
  EXPECT_EQ(SendMessageA(window_, WM_USER + 1, 4, 0), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(IsWindow(window_));
  EXPECT_FALSE(FindWindowA(nullptr, "Child Window"));
}

// Whether a process has come to a stop (state T), waiting up to 10 s for it.
bool Stopped(pid_t pid) {
  const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
  for (int i = 0; i < 10000; ++i) {
    std::ifstream in(stat);
    std::string line;
    std::getline(in, line);
    const std::size_t close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'T') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A process that does not read what is posted to it (stopped here) costs a
// poster one short wait: its later posts, from any thread and on a new
// link, fail at once, until it has read what filled the link; then posts
// get through again.
TEST_F(DesktopTest, PostsToAProcessThatDoesNotReadWaitOnceAndThenFailAtOnce) {
  const pid_t child = static_cast<pid_t>(GetProcessId(child_->process()));
  ASSERT_EQ(::kill(child, SIGSTOP), 0);
  // The signal takes effect a moment later: until then the child may still
  // read some of what is posted, and a post that found the link full would
  // get through after a short wait.
  ASSERT_TRUE(Stopped(child));
  int taken = 0;
  DWORD took = 0;
  for (; taken < 1000000; ++taken) {
    const DWORD start = GetTickCount();
    const BOOL ok = SendNotifyMessageA(window_, WM_USER + 1, 1, 0);
    took = GetTickCount() - start;
    if (!ok) break;
    ASSERT_EQ(took, 0u) << "post " << taken;
  }
  EXPECT_GT(taken, 0);  // the link holds some
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TIMEOUT));
  EXPECT_GE(took, 500u);
  EXPECT_LT(took, 2000u);  // not the 10 s of a send

  const auto failAtOnce = [](HWND window) {
    const DWORD start = GetTickCount();
    int failed = 0;
    for (int i = 0; i < 1000; ++i) failed += SendNotifyMessageA(window, WM_USER + 1, 1, 0) ? 0 : 1;
    return std::make_pair(failed, GetTickCount() - start);
  };
  EXPECT_EQ(failAtOnce(window_), std::make_pair(1000, 0u));
  // Another thread's posts go on a link of their own.
  std::pair<int, DWORD> other;
  struct Args {
    decltype(failAtOnce)* fail;
    HWND window;
    std::pair<int, DWORD>* out;
  } args{&failAtOnce, window_, &other};
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        auto* a = static_cast<Args*>(p);
        *a->out = (*a->fail)(a->window);
        return 0;
      },
      &args, 0, nullptr);
  ASSERT_TRUE(thread);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_EQ(other, std::make_pair(1000, 0u));

  // Going on, it reads everything (a send answers after the posts before
  // it), and posts get through again.
  ASSERT_EQ(::kill(child, SIGCONT), 0);
  EXPECT_EQ(SendMessageA(window_, WM_USER + 1, 21, 0), 42);
  EXPECT_TRUE(SendNotifyMessageA(window_, WM_USER + 1, 1, 0));
}

TEST_F(DesktopTest, TheOwnerCarriesOutClicksAndRendersItsWindows) {
  HWND button = GetDlgItem(window_, 77);
  ASSERT_TRUE(mfp::platform::ClickControl(button));
  EXPECT_EQ(child_->ReadLine(), "clicked 77");

  auto png = machine_.root().parent_path() / "child.png";
  std::string error;
  ASSERT_TRUE(mfp::platform::RenderWindow(window_, png, &error)) << error;
  FILE* f = std::fopen(png.c_str(), "rb");
  ASSERT_TRUE(f);
  unsigned char header[24];
  ASSERT_EQ(std::fread(header, 1, sizeof header, f), sizeof header);
  std::fclose(f);
  EXPECT_EQ(std::memcmp(header + 1, "PNG", 3), 0);
  auto be32 = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
  EXPECT_EQ(be32(16), 240);  // the window's size
  EXPECT_EQ(be32(20), 120);

  child_->WriteLine("quit");
  EXPECT_EQ(child_->Wait(), 0u);
  EXPECT_FALSE(IsWindow(window_));
}

TEST_F(DesktopTest, EndpointsLiveUnderTheMachineRootForTheirUserAndGoWithTheirProcess) {
  DWORD childPid = GetProcessId(child_->process());
  auto endpoints = EndpointsOf(childPid);
  ASSERT_EQ(endpoints.size(), 1u);
  struct stat st{};
  ASSERT_EQ(::stat(endpoints[0].c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Frames that cannot be (a length below the header, one past the limit,
  // a body cut short) end that connection only.
  for (std::string bad : {std::string("\x04\0\0\0\1\0\0\0\1\0\0\0", 12), std::string("\xff\xff\xff\xff\1\0\0\0\1\0\0\0", 12),
                          std::string("\x20\0\0\0\1\0\0\0\1\0\0\0\0\0", 14)}) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, endpoints[0].c_str(), sizeof a.sun_path - 1);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::send(fd, bad.data(), bad.size(), 0), static_cast<ssize_t>(bad.size()));
    ::close(fd);
    EXPECT_EQ(SendMessageA(window_, WM_USER + 1, 5, 0), 10);
  }

  // Killed, the child leaves its endpoint behind; the next process to serve
  // removes it.
  TerminateProcess(child_->process(), 3);
  child_->Wait();
  EXPECT_EQ(EndpointsOf(childPid).size(), 1u);
  HWND mine = CreateWindowExA(0, "STATIC", "Mine", WS_POPUP, 0, 0, 10, 10, HWND{}, HMENU{}, HINSTANCE{}, nullptr);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(EndpointsOf(childPid).empty());
  EXPECT_EQ(EndpointsOf(GetCurrentProcessId()).size(), 1u);
  DestroyWindow(mine);

  // A child that ends by itself removes its own.
  ChildProcess second(mfp::testing::InstallTestChild() + " window \"Second\"");
  ASSERT_TRUE(second.started());
  ASSERT_EQ(second.ReadLine().rfind("ready ", 0), 0u);
  DWORD secondPid = GetProcessId(second.process());
  EXPECT_EQ(EndpointsOf(secondPid).size(), 1u);
  second.WriteLine("quit");
  EXPECT_EQ(second.Wait(), 0u);
  EXPECT_TRUE(EndpointsOf(secondPid).empty());
}

}  // namespace
