#include "tools/mfp/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "platform/kernel/shown_name.h"
#include "platform/machine/private_files.h"

namespace mfp::cli {
namespace {

namespace fs = std::filesystem;

// ---- Temporaries that a signal must not leave behind ----
//
// A command stopped by a signal (Ctrl-C, kill) removes the temporary files
// it is writing before it ends: the slots hold their paths, and the
// handler unlinks them (unlink is safe in a handler) and ends the process
// as the signal would have.

constexpr std::size_t kSlots = 16;
struct Slot {
  std::atomic<bool> claimed{false};  // taken by a writer
  std::atomic<bool> live{false};     // its path is whole: the handler may remove it
  char path[PATH_MAX] = {};
};
std::array<Slot, kSlots> g_slots;

void RemoveTemporariesAndEnd(int signal) {
  for (Slot& slot : g_slots) {
    if (slot.live.load()) ::unlink(slot.path);
  }
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

void WatchSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      if (::sigaction(s, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;  // someone else's
      struct sigaction act {};
      act.sa_handler = &RemoveTemporariesAndEnd;
      sigemptyset(&act.sa_mask);
      ::sigaction(s, &act, nullptr);
    }
  });
}

void Remember(const fs::path& temp) {
  WatchSignals();
  const std::string text = temp.string();
  if (text.size() >= PATH_MAX) return;
  for (Slot& slot : g_slots) {
    bool expected = false;
    if (slot.claimed.compare_exchange_strong(expected, true)) {
      std::memset(slot.path, 0, sizeof slot.path);
      std::memcpy(slot.path, text.c_str(), text.size());
      slot.live.store(true);
      return;
    }
  }
}

void Forget(const fs::path& temp) {
  const std::string text = temp.string();
  for (Slot& slot : g_slots) {
    if (slot.live.load() && text == slot.path) {
      slot.live.store(false);
      slot.path[0] = '\0';
      slot.claimed.store(false);
    }
  }
}

// The file a target name leads to: the name itself, or where the user's
// own symbolic links at it point. Nullopt, with the reason, for a link of
// another user, and for any link in the machine root (whose files are
// never reached through one).
std::optional<fs::path> ResolveTarget(const fs::path& given, std::string* why) {
  fs::path at = fs::absolute(given);
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return at;
    if (st.st_uid != ::geteuid()) {
      *why = "a symbolic link of another user (uid " + std::to_string(st.st_uid) + "): not followed";
      return std::nullopt;
    }
    if (platform::InMachineRoot(at)) {
      *why = "a symbolic link in the machine root: not followed";
      return std::nullopt;
    }
    std::error_code ec;
    const fs::path to = fs::read_symlink(at, ec);
    if (ec) {
      *why = ErrnoText(ec.value());
      return std::nullopt;
    }
    at = to.is_absolute() ? to : at.parent_path() / to;
  }
  *why = ErrnoText(ELOOP);
  return std::nullopt;
}

}  // namespace

std::string ErrnoText(int error) {
  std::string text = std::strerror(error);
  // "No space left on device" ends a line as "no space ..."; "I/O error" stays.
  if (text.size() > 1 && std::islower(static_cast<unsigned char>(text[1]))) {
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  }
  return text;
}

OutputFile::OutputFile(fs::path target, unsigned newFileMode) : given_(std::move(target)), newFileMode_(newFileMode) {}

OutputFile::~OutputFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!committed_ && !temp_.empty()) {
    ::unlink(temp_.c_str());
    Forget(temp_);
  }
}

bool OutputFile::Fail(const std::string& what, int error, std::string* message) {
  if (message) {
    *message = "cannot write " + platform::ShownName(given_.string()) + ": " + what +
               (error ? (what.empty() ? "" : ": ") + ErrnoText(error) : std::string());
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    Forget(temp_);
    temp_.clear();
  }
  return false;
}

bool OutputFile::Open(std::string* error) {
  std::string why;
  auto resolved = ResolveTarget(given_, &why);
  if (!resolved) return Fail(why, 0, error);
  target_ = *resolved;
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return Fail("a folder has its name", 0, error);
  if (exists && !S_ISREG(st.st_mode)) return Fail("not a regular file", 0, error);
  // Under the machine root a file is the owner's alone, as all there is.
  const bool inRoot = platform::InMachineRoot(target_);
  const mode_t newMode = inRoot ? platform::kPrivateFileMode : newFileMode_;
  // In the target's folder, so that the rename stays on one file system.
  const std::string name = target_.filename().string();
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp_ = target_.parent_path() /
            ("." + name + ".mfp-" + std::to_string(::getpid()) + "-" + std::to_string(attempt) + ".part");
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, newMode);
    if (fd_ < 0 && errno != EEXIST) {
      const int e = errno;
      temp_.clear();
      return Fail("", e, error);
    }
  }
  if (fd_ < 0) {
    temp_.clear();
    return Fail("", EEXIST, error);
  }
  Remember(temp_);
  // The new content keeps the mode the file had, never a wider one (no
  // set-user-id bit passes to the new owner, and under the root the owner's
  // bits alone); a new one the umask's, or under the root the private mode.
  const mode_t mode = exists ? st.st_mode & (inRoot ? 0700 : 0777) : newMode;
  if ((exists || inRoot) && ::fchmod(fd_, mode) != 0) return Fail("", errno, error);
  return true;
}

std::string OutputFile::Named(std::string message) const {
  const std::string temp = temp_.string(), shown = platform::ShownName(given_.string());
  if (temp.empty()) return message;
  for (std::size_t at = message.find(temp); at != std::string::npos; at = message.find(temp, at + shown.size())) {
    message.replace(at, temp.size(), shown);
  }
  return message;
}

bool OutputFile::Write(std::string_view bytes, std::string* error) {
  if (fd_ < 0) return Fail("the file is not open", 0, error);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("", n < 0 ? errno : EIO, error);
    done += static_cast<std::size_t>(n);
  }
  return true;
}

bool OutputFile::Commit(std::string* error) {
  if (fd_ < 0 || temp_.empty()) return Fail("the file is not open", 0, error);
  // A writer that went by the path may have failed to flush: the size it
  // left is checked by its caller; here the data is made to stay.
  if (::fsync(fd_) != 0) return Fail("", errno, error);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return Fail("", errno, error);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return Fail("", errno, error);
  Forget(temp_);
  committed_ = true;
  return true;
}

bool WriteOutputFile(const fs::path& target, std::string_view bytes, std::string* error, unsigned newFileMode) {
  OutputFile out(target, newFileMode);
  return out.Open(error) && out.Write(bytes, error) && out.Commit(error);
}

bool CopyFdToOutputFile(int from, const fs::path& target, std::string* error, unsigned newFileMode) {
  OutputFile out(target, newFileMode);
  if (!out.Open(error)) return false;
  struct stat st {};
  if (::fstat(from, &st) != 0) {
    *error = "cannot write " + platform::ShownName(target.string()) + ": " + ErrnoText(errno);
    return false;
  }
  off_t at = 0;
  while (at < st.st_size) {
    const ssize_t n = ::sendfile(out.fd(), from, &at, static_cast<std::size_t>(st.st_size - at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = "cannot write " + platform::ShownName(target.string()) + ": " + ErrnoText(n < 0 ? errno : EIO);
      return false;
    }
  }
  return out.Commit(error);
}

bool CopyToOutputFile(const fs::path& from, const fs::path& target, std::string* error, unsigned newFileMode) {
  // The machine's file, never through a link planted in its place.
  const int fd = platform::OpenPrivateFile(from, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot read " + platform::ShownName(from.string()) + ": " + platform::PrivateFileError(errno);
    return false;
  }
  const bool ok = CopyFdToOutputFile(fd, target, error, newFileMode);
  ::close(fd);
  return ok;
}

}  // namespace mfp::cli
