// The service plumbing: a service served on a thread of this process and
// reached through its socket, with several threads sharing one client
// channel, replies read by whichever thread waits, the end of the service
// failing what is in flight, files handed to the caller, and the owner of
// the machine root the only user served.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel/win32.h"
#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/testing/forked_child.h"
#include "platform/testing/machine_fixture.h"

namespace {

using mfp::platform::Frame;
using mfp::platform::ServiceChannel;
using mfp::platform::ServiceConnection;

constexpr char kName[] = "test-echo";
enum : std::uint32_t {
  kEcho = 1,     // replied at once with the same body
  kHold = 2,     // replied when the next kRelease arrives
  kRelease = 3,  // replies to the held frames (last first), then to itself
  kNever = 4,    // never replied
  kNotify = 5,   // answered with a frame of id 0 (nobody waits for it)
  kFile = 6,     // replied with an open file holding the body
};

class ServiceTest : public mfp::testing::MachineTest {
 protected:
  void SetUp() override {
    mfp::platform::ServiceHandler handler;
    handler.onFrame = [this](const std::shared_ptr<ServiceConnection>& c, Frame f) {
      switch (f.type) {
        case kEcho:
          c->Send(f);
          break;
        case kHold: {
          std::lock_guard lock(lock_);
          held_.push_back(std::move(f));
          break;
        }
        case kRelease: {
          std::vector<Frame> held;
          {
            std::lock_guard lock(lock_);
            held.swap(held_);
          }
          for (auto it = held.rbegin(); it != held.rend(); ++it) c->Send(*it);
          c->Send(f);
          break;
        }
        case kNotify:
          c->Send({kNotify, 0, f.body});
          break;
        case kFile: {
          mfp::platform::UniqueFd file(::memfd_create("reply", MFD_CLOEXEC));
          EXPECT_EQ(::write(file.get(), f.body.data(), f.body.size()), static_cast<ssize_t>(f.body.size()));
          c->SendWithFile({kFile, f.id, {}}, file.get());
          break;
        }
        default:
          break;
      }
    };
    handler_ = handler;
    StartService();
  }
  // The fixture's service on a thread of its own; serverEnded_ is ready
  // once it has ended.
  void StartService() {
    auto ended = std::make_shared<std::promise<void>>();
    serverEnded_ = ended->get_future();
    server_ = std::thread([handler = handler_, ended] {
      std::string error;
      EXPECT_TRUE(mfp::platform::ServeService(kName, handler, &error)) << error;
      ended->set_value();
    });
    std::string error;
    while (!(channel_ = ServiceChannel::Connect(kName, false, &error))) std::this_thread::yield();
  }
  void TearDown() override {
    channel_.reset();
    std::string error;
    EXPECT_TRUE(mfp::platform::StopService(kName, &error)) << error;
    server_.join();
  }

  mfp::platform::ServiceHandler handler_;
  std::thread server_;
  std::future<void> serverEnded_;
  std::shared_ptr<ServiceChannel> channel_;
  std::mutex lock_;
  std::vector<Frame> held_;
};

TEST_F(ServiceTest, ThreadsSharingAChannelEachGetTheirOwnReplies) {
  constexpr int kThreads = 6;
  constexpr int kCalls = 300;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        std::string body = std::to_string(t) + "/" + std::to_string(i) + std::string(static_cast<std::size_t>(i), 'x');
        auto reply = channel_->Call({kEcho, 0, body}, INFINITE);
        if (!reply || reply->body != body) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST_F(ServiceTest, AReplyReadByAnotherWaitingThreadReachesItsCaller) {
  // The held call's reply comes first, on the socket the releasing call's
  // thread may be reading: it has to hand it over, whoever reads.
  for (int round = 0; round < 50; ++round) {
    std::optional<Frame> heldReply;
    std::thread holder([&] { heldReply = channel_->Call({kHold, 0, "held"}, INFINITE); });
    for (;;) {
      std::lock_guard lock(lock_);
      if (!held_.empty()) break;
    }
    auto releaseReply = channel_->Call({kRelease, 0, "release"}, INFINITE);
    holder.join();
    ASSERT_TRUE(heldReply && releaseReply);
    EXPECT_EQ(heldReply->body, "held");
    EXPECT_EQ(releaseReply->body, "release");
  }
}

TEST_F(ServiceTest, FramesNobodyWaitsForReachTheHandlerWhetherOrNotAThreadWaits) {
  std::mutex lock;
  std::vector<std::string> seen;
  HANDLE arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  channel_->SetHandler(
      [&](Frame f) {
        std::lock_guard guard(lock);
        seen.push_back(f.body);
        SetEvent(arrived);
      },
      [] {});
  // Nobody waits through the channel: its own reader delivers.
  ASSERT_TRUE(channel_->Send({kNotify, channel_->NextId(), "first"}));
  EXPECT_EQ(WaitForSingleObject(arrived, INFINITE), WAIT_OBJECT_0);
  // A thread waits through the channel (its reply is held back): it reads
  // the notification and hands it to the handler.
  std::optional<Frame> heldReply;
  std::thread holder([&] { heldReply = channel_->Call({kHold, 0, "held"}, INFINITE); });
  for (;;) {
    std::lock_guard guard(lock_);
    if (!held_.empty()) break;
  }
  ASSERT_TRUE(channel_->Send({kNotify, channel_->NextId(), "second"}));
  EXPECT_EQ(WaitForSingleObject(arrived, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(channel_->Call({kRelease, 0, {}}, INFINITE));
  holder.join();
  EXPECT_TRUE(heldReply);
  std::lock_guard guard(lock);
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
  CloseHandle(arrived);
}

TEST_F(ServiceTest, AServiceThatEndsFailsTheCallsInFlightAtOnce) {
  bool closed = false;
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  channel_->SetHandler([](Frame) {}, [&] {
    closed = true;
    SetEvent(ended);
  });
  std::vector<std::thread> callers;
  std::atomic<int> failed{0};
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      if (!channel_->Call({kNever, 0, {}}, INFINITE)) ++failed;
    });
  }
  std::string error;
  ASSERT_TRUE(mfp::platform::StopService(kName, &error)) << error;
  for (auto& t : callers) t.join();
  EXPECT_EQ(failed.load(), 3);
  EXPECT_EQ(WaitForSingleObject(ended, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(channel_->alive());
  EXPECT_FALSE(channel_->Call({kEcho, 0, "late"}, INFINITE));
  CloseHandle(ended);
}

TEST_F(ServiceTest, ACallWithoutAnswerTimesOutOnTheVirtualClock) {
  // The only participant waits for another process: virtual time passes at
  // the real pace, so the time-out comes even though the thread reads the
  // socket itself rather than sleeping in the clock's wait.
  mfp::platform::UseVirtualClock(1000);
  EXPECT_FALSE(channel_->Call({kNever, 0, {}}, 30));
  EXPECT_GE(mfp::platform::ClockNow(), 1030u);
  EXPECT_TRUE(channel_->alive());
  auto reply = channel_->Call({kEcho, 0, "still there"});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "still there");
}

// A reply hands the caller an open file, which the caller reads from its
// start; the service's own descriptor is its own to close.
TEST_F(ServiceTest, AReplyHandsTheCallerAnOpenFile) {
  EXPECT_FALSE(channel_->TakeFile());
  for (const std::string& body : {std::string("page"), std::string(3 << 20, 'p')}) {
    auto reply = channel_->Call({kFile, 0, body}, INFINITE);
    ASSERT_TRUE(reply);
    mfp::platform::UniqueFd file = channel_->TakeFile();
    ASSERT_TRUE(file);
    std::string read(body.size() + 1, '\0');
    EXPECT_EQ(::pread(file.get(), read.data(), read.size(), 0), static_cast<ssize_t>(body.size()));
    read.resize(body.size());
    EXPECT_EQ(read, body);
    EXPECT_FALSE(channel_->TakeFile());
  }
}

// A process of another user that reaches the socket (here its folders are
// opened up on purpose) is refused by its credentials and told why, and
// the service goes on serving its owner. Another user needs root to play.
TEST_F(ServiceTest, AnotherUsersProcessIsRefusedAndTheOwnerStillServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "playing another user takes root (it drops to uid 65534)";
  const auto socket = mfp::platform::ServiceSocketPath(kName);
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  for (const auto& opened : {machine_.root().parent_path(), machine_.root(), socket.parent_path()}) {
    ::chmod(opened.c_str(), 0711);
  }
  ::chmod(socket.c_str(), 0666);

  const int refused = mfp::testing::RunInChild([&] {
    const gid_t nobody = 65534;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 10;
    }
    std::string error;
    if (ServiceChannel::Connect(kName, true, &error)) return 1;
    if (error.find("serves only the owner of the machine root") != std::string::npos) return 0;
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  });
  EXPECT_EQ(refused, 0) << "10: could not drop to uid 65534, 1: served, 2: no refusal";
  auto reply = channel_->Call({kEcho, 0, "owner"}, INFINITE);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "owner");
}

// A service whose socket file was removed ends at once, whether another one
// was started in its place or not, and leaves the socket of the one that
// replaced it where it is.
TEST_F(ServiceTest, AServiceEndsWhenItsSocketPathNoLongerNamesItsSocket) {
  const auto socket = mfp::platform::ServiceSocketPath(kName);
  // A second service, on a thread of its own.
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> secondEnded = ended->get_future();
  mfp::platform::ServiceHandler echo;
  echo.onFrame = [](const std::shared_ptr<ServiceConnection>& c, Frame f) { c->Send(f); };
  auto lost = std::make_shared<std::atomic<int>>(0);  // the second one's losses of its socket
  echo.onSocketLost = [lost] { ++*lost; };
  channel_.reset();
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  std::thread second([echo, ended] {
    std::string error;
    EXPECT_TRUE(mfp::platform::ServeService(kName, echo, &error)) << error;
    ended->set_value();
  });
  std::string error;
  while (!(channel_ = ServiceChannel::Connect(kName, false, &error))) std::this_thread::yield();
  auto reply = channel_->Call({kEcho, 0, "the new one"}, INFINITE);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "the new one");
  // Waits that end with the event, bounded rather than slept: a service is
  // told of a change of its socket path at once.
  ASSERT_EQ(serverEnded_.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the replaced one runs on";
  server_.join();
  EXPECT_TRUE(std::filesystem::exists(socket)) << "the replaced service took the new one's socket with it";
  EXPECT_TRUE(channel_->Call({kEcho, 0, "still"}, INFINITE));

  // Removed, and nothing in its place.
  channel_.reset();
  ASSERT_EQ(::unlink(socket.c_str()), 0);
  ASSERT_EQ(secondEnded.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the removed one runs on";
  second.join();
  EXPECT_EQ(lost->load(), 1);
  // A service told to stop has not lost its socket.
  std::thread third([echo] {
    std::string failure;
    EXPECT_TRUE(mfp::platform::ServeService(kName, echo, &failure)) << failure;
  });
  while (!(channel_ = ServiceChannel::Connect(kName, false, &error))) std::this_thread::yield();
  channel_.reset();
  EXPECT_TRUE(mfp::platform::StopService(kName, &error)) << error;
  third.join();
  EXPECT_EQ(lost->load(), 1);
  StartService();  // for TearDown
}

// A machine root deep in the user's folders: its services are bound and
// reached however long the path to their sockets is.
TEST(ServiceSocketTest, AServiceWorksUnderARootPathOfAnyLength) {
  mfp::testing::MachineRoot machine;
  std::filesystem::path root = machine.root();
  for (int i = 0; root.native().size() < 300; ++i) root /= std::string(60, static_cast<char>('a' + i));
  root /= "root";
  std::string error;
  ASSERT_TRUE(mfp::platform::CreateMachineRoot(root, mfp::platform::CurrentSettings(), &error)) << error;
  mfp::platform::SetMachineRoot(root);
  ASSERT_GT(mfp::platform::ServiceSocketPath(kName).native().size(), 108u);

  mfp::platform::ServiceHandler echo;
  echo.onFrame = [](const std::shared_ptr<ServiceConnection>& c, Frame f) { c->Send(f); };
  std::thread server([echo] {
    std::string e;
    EXPECT_TRUE(mfp::platform::ServeService(kName, echo, &e)) << e;
  });
  std::shared_ptr<ServiceChannel> channel;
  while (!(channel = ServiceChannel::Connect(kName, false, &error))) std::this_thread::yield();
  auto reply = channel->Call({kEcho, 0, "deep"}, INFINITE);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "deep");
  channel.reset();
  EXPECT_TRUE(mfp::platform::StopService(kName, &error)) << error;
  server.join();
}

}  // namespace
