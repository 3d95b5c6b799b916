// What a printing command's job waits for, told to its user as it waits:
// the printer's condition (its door open, no paper), a dialog of the
// machine that waits for an answer (the cartridge and alignment dialogs),
// or another job that prints first, each with what ends the wait; and a
// second line when the wait is over. Lines go to standard output as they
// come ("waiting: ...", "waiting over: ..."), so that standard error keeps
// its one line for a command that fails.
//
// A cause seen on two looks in a row is told (a condition the job goes
// through at once is not); a command looks every 200 to 250 ms, so a wait
// is told within half a second.
#pragma once

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/kernel/kernel.h"

namespace mfp::cli {

class WaitNotices {
 public:
  // `printer` and `job`: the job's queue and id, for the jobs that print
  // before it (empty: a job on the device's own pipes).
  explicit WaitNotices(std::string printer = {}, DWORD job = 0, FILE* to = stdout);
  // A wait still told is over with the job: said so.
  ~WaitNotices();
  WaitNotices(const WaitNotices&) = delete;
  WaitNotices& operator=(const WaitNotices&) = delete;

  // Looks at the machine once.
  void Look();
  // Looks every quarter second on a thread of its own until destroyed: for
  // a command whose wait is a call that only returns at the job's end (the
  // print monitor's functions in this process).
  void Watch();

  struct Cause {
    std::string what;  // "the printer's door is open"
    std::string ends;  // what ends the wait: "close it (mfp device close-door), or ..."
    std::string over;  // "the printer's door is closed"
  };

 private:
  std::map<std::string, Cause> Causes();
  std::optional<Cause> JobBefore();
  void Say(const std::string& line);

  std::string printer_;
  DWORD job_;
  FILE* to_;
  std::set<HWND> before_;              // the windows there before the wait (not the printer's dialogs)
  std::map<std::string, int> seen_;    // causes by key: looks in a row they were seen
  std::map<std::string, Cause> told_;  // causes told, not yet over
  struct Watcher;
  std::unique_ptr<Watcher> watcher_;
};

}  // namespace mfp::cli
