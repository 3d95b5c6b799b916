/*
 * Marks a run's temporary files with its process identity, so that a later run can tell whose they
 * are, and takes turns at the scanner through a file lock. The constructor of a run builds the
 * name prefix and sweeps out files of processes no longer alive; the destructor sweeps out its
 * own. Both sweeps read names with one parser, so the prefix and the parser must keep the same
 * form. The scanner turn doesn't depend on a run: it lasts as long as its open descriptor.
 */
#include "tools/mfp/command_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/kernel/kernel.h"
#include "platform/kernel/process_identity.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRunPrefix = "mfp-run-";

std::string MachineTemp() {
  char temp[MAX_PATH] = {};
  const DWORD n = GetTempPathA(MAX_PATH, temp);
  // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
  // more also counts as failure and gives an empty string.
  return n && n < MAX_PATH ? std::string(temp, n) : std::string();
}

// The run a temporary's name carries ("mfp-run-PID-START-..."), if any.
std::optional<platform::ProcessIdentity> RunOfName(std::string_view name) {
  if (name.substr(0, kRunPrefix.size()) != kRunPrefix) return std::nullopt;
  name.remove_prefix(kRunPrefix.size());
  platform::ProcessIdentity run;
  auto [pidEnd, pidError] = std::from_chars(name.data(), name.data() + name.size(), run.pid);
  // The dash must follow the digits: "mfp-run-412-98765-a.png" gives pid 412 and start 98765,
  // while "mfp-run-412" is no run's name and its file is left alone.
  if (pidError != std::errc() || pidEnd == name.data() + name.size() || *pidEnd != '-') return std::nullopt;
  const char* start = pidEnd + 1;
  auto [startEnd, startError] = std::from_chars(start, name.data() + name.size(), run.start);
  if (startError != std::errc() || startEnd == name.data() + name.size() || *startEnd != '-') return std::nullopt;
  return run;
}

// The machine's temporary folder on the host.
std::optional<fs::path> HostTemp() {
  const std::string temp = MachineTemp();
  return temp.empty() ? std::nullopt : platform::HostPath(temp);
}

// Removes the temporaries in the machine's temporary folder that `whose`
// says are to go.
template <class Whose>
void RemoveTemporaries(Whose&& whose) {
  const auto folder = HostTemp();
  if (!folder) return;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(*folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (const auto run = RunOfName(name); run && whose(*run)) fs::remove(entry.path(), ec);
  }
}

}  // namespace

CommandRun::CommandRun() {
  platform::BeginRun();
  // The programs this command starts end with it, also when it is killed.
  platform::EndChildrenWithProcess();
  const platform::ProcessIdentity& self = platform::SelfIdentity();
  prefix_ = std::string(kRunPrefix) + std::to_string(self.pid) + "-" + std::to_string(self.start) + "-";
  // What a killed run left behind.
  RemoveTemporaries([](const platform::ProcessIdentity& run) { return !platform::Alive(run); });
  platform::ForgetRunDialogActions();
}

CommandRun::~CommandRun() {
  std::string error;
  if (!platform::ForgetRunDialogActions(&error)) std::fprintf(stderr, "mfp: %s\n", error.c_str());
  if (!platform::EndJobsOfRun(keepJobs_, &error)) std::fprintf(stderr, "mfp: %s\n", error.c_str());
  const platform::ProcessIdentity self = platform::SelfIdentity();
  RemoveTemporaries([&](const platform::ProcessIdentity& run) { return run == self; });
}

std::string CommandRun::TemporaryName(std::string_view what) const {
  return MachineTemp() + prefix_ + std::string(what);
}

bool CommandRun::OwnsTemporary(std::string_view name) const {
  // Takes a bare file name; the full path from TemporaryName begins with the folder and would not
  // match.
  return name.substr(0, prefix_.size()) == prefix_;
}

ScannerTurn::ScannerTurn(const char* command, int seconds) {
  const fs::path lock = platform::MachineRoot() / "sync" / "mfp-scanner.lock";
  platform::MakePrivateFolders(lock.parent_path());
  // A flock belongs to the open file description, so a started program that inherited the
  // descriptor could keep the lock after this process closed it; O_CLOEXEC prevents that.
  const int fd = platform::OpenPrivateFile(lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  using Clock = std::chrono::steady_clock;
  const Clock::time_point begin = Clock::now();
  bool told = false;
  // A blocking flock could outlast the limit, so the lock is polled.
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    const auto waited = Clock::now() - begin;
    // Tested after a failed try, so a limit of 0 still makes one attempt; fd_ stays -1 and held()
    // is false.
    if (waited >= std::chrono::seconds(seconds)) {
      ::close(fd);
      return;
    }
    if (!told && waited >= std::chrono::seconds(1)) {
      std::fprintf(stderr, "mfp %s: waiting: another scan of this machine holds the scanner\n", command);
      told = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (told) std::fprintf(stderr, "mfp %s: the scanner is free\n", command);
  fd_ = fd;
}

ScannerTurn::~ScannerTurn() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

}  // namespace mfp::cli
