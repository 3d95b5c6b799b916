/*
 * Tells processes apart by pairing a process id with its start time from /proc, and keeps one such
 * pair as the run this process belongs to. The text form carries a run through the environment:
 * BeginRun writes it there, and CurrentRun parses it on its first call unless BeginRun came
 * earlier. Both work on one shared state under its lock.
 */
#include "platform/kernel/process_identity.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

namespace mfp::platform {
namespace {

constexpr const char* kRunVariable = "MFP_RUN";

struct RunState {
  std::mutex lock;
  bool read = false;
  std::optional<ProcessIdentity> run;
};
RunState& Run() {
  static auto* state = new RunState;  // never destroyed: asked at exit
  return *state;
}

}  // namespace

std::uint64_t StartTimeOf(std::uint32_t pid) {
  if (pid == 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold blanks and parentheses: fields count from the last ')'.
  const auto close = stat.rfind(')');
  // A process that is gone has no stat file to open, so the text is empty and the answer is 0.
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  // What is left starts at field 3, the state: in "42 (a) b) S 1 ..." the last ')' ends the name
  // and S is field 3. Field 22 is the start time; a line that ends sooner gives 0.
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 3 && (field == "Z" || field == "X")) return 0;  // ended, not yet reaped
    if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
  }
  return 0;
}

const ProcessIdentity& SelfIdentity() {
  static const ProcessIdentity self{static_cast<std::uint32_t>(::getpid()),
                                    StartTimeOf(static_cast<std::uint32_t>(::getpid()))};
  // A forked child is another process with the same statics: ask again.
  if (self.pid != static_cast<std::uint32_t>(::getpid())) {
    static thread_local ProcessIdentity forked;
    // Filled anew at each call, since the child may fork again, and kept per thread so that
    // callers don't overwrite each other's result.
    forked = {static_cast<std::uint32_t>(::getpid()), StartTimeOf(static_cast<std::uint32_t>(::getpid()))};
    return forked;
  }
  return self;
}

bool Alive(const ProcessIdentity& p) { return p.pid != 0 && p.start != 0 && StartTimeOf(p.pid) == p.start; }

std::string IdentityText(const ProcessIdentity& p) { return std::to_string(p.pid) + "." + std::to_string(p.start); }

std::optional<ProcessIdentity> IdentityFromText(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  ProcessIdentity p;
  const char* end = text.data() + text.size();
  auto [pidEnd, pidError] = std::from_chars(text.data(), text.data() + dot, p.pid);
  auto [startEnd, startError] = std::from_chars(text.data() + dot + 1, end, p.start);
  // Each number must use up its whole side of the dot: "42.9000" passes, while "42.9000x", "42."
  // and a pid too large for 32 bits fail.
  if (pidError != std::errc() || pidEnd != text.data() + dot || startError != std::errc() || startEnd != end ||
      p.pid == 0 || p.start == 0) {
    return std::nullopt;
  }
  return p;
}

std::optional<ProcessIdentity> CurrentRun() {
  RunState& r = Run();
  std::lock_guard hold(r.lock);
  if (!r.read) {
    // Set even when the variable is absent or malformed, so later calls keep the answer "none".
    r.read = true;
    if (const char* given = std::getenv(kRunVariable)) r.run = IdentityFromText(given);
  }
  return r.run;
}

void BeginRun() {
  const ProcessIdentity& self = SelfIdentity();
  RunState& r = Run();
  std::lock_guard hold(r.lock);
  r.read = true;
  r.run = self;
  // The programs this process starts take their environment from it.
  ::setenv(kRunVariable, IdentityText(self).c_str(), 1);
}

std::string CurrentRunText() {
  const auto run = CurrentRun();
  return run ? IdentityText(*run) : std::string();
}

}  // namespace mfp::platform
