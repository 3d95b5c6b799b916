// mfp-spooler: the machine's spooler service. It runs the monitor host,
// which despools every finished job of a queue with a language monitor
// through that monitor's port functions, one job at a time. Started on
// demand by the first such job (or by `mfp spooler start`); ended by `mfp
// spooler stop`. Each wake-up frame, and a look every few seconds, despools
// whatever waits.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/machine/control.h"
#include "platform/service/channel.h"
#include "platform/spooler/monitor_host.h"

namespace sp = mfp::platform::spooler;

// How long a service whose socket went waits for its job to end.
constexpr std::chrono::seconds kLostGrace{10};

int main() {
  // A root of another user's, or one others may write into, is served by
  // no one: what it holds could be anyone's.
  std::string why;
  if (const auto root = mfp::platform::CheckMachineRoot(&why);
      root == mfp::platform::RootCheck::kRefused || root == mfp::platform::RootCheck::kWritable) {
    std::fprintf(stderr, "mfp-spooler: %s\n", why.c_str());
    return 1;
  }
  // The status windows the print monitor starts for its jobs end with the
  // service, also when it is killed.
  mfp::platform::EndChildrenWithProcess();
  std::mutex lock;
  std::condition_variable wake;
  bool kicked = true, stopping = false, despooled = false;
  std::atomic<bool> lost{false};
  std::thread despooler([&] {
    sp::MonitorHost host;
    std::unique_lock held(lock);
    while (!stopping) {
      wake.wait_for(held, std::chrono::seconds(3), [&] { return kicked || stopping; });
      // A job that woke the service before it was told to stop is despooled.
      if (stopping && !kicked) break;
      kicked = false;
      held.unlock();
      host.DespoolWaiting();
      held.lock();
    }
    host.CloseAll();
    despooled = true;
    held.unlock();
    wake.notify_all();
  });
  mfp::platform::ServiceHandler handler;
  handler.onFrame = [&](const std::shared_ptr<mfp::platform::ServiceConnection>& connection,
                        mfp::platform::Frame frame) {
    if (frame.type != sp::kFrameDespool) {
      connection->Send({mfp::platform::kFrameError, frame.id, {}});
      return;
    }
    {
      std::lock_guard guard(lock);
      kicked = true;
    }
    wake.notify_one();
    connection->Send({frame.type, frame.id, {}});
  };
  handler.onClosed = [](const std::shared_ptr<mfp::platform::ServiceConnection>&) {};
  handler.onSocketLost = [&] { lost = true; };
  std::string error;
  bool served = mfp::platform::ServeService("spooler", handler, &error);
  {
    std::lock_guard guard(lock);
    stopping = true;
  }
  wake.notify_all();
  // Nobody can reach a service whose root or socket went: a job held up by
  // a dialog nobody can answer any more does not keep it alive.
  if (lost) {
    std::unique_lock held(lock);
    if (!wake.wait_for(held, kLostGrace, [&] { return despooled; })) {
      std::fprintf(stderr, "mfp-spooler: its socket is gone; it ends with a job it was printing\n");
      std::fflush(stderr);
      std::_Exit(0);
    }
  }
  despooler.join();
  if (!served) {
    std::fprintf(stderr, "mfp-spooler: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
