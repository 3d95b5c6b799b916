// A command's run: the commands of mfp that start programs of the machine or
// wait for their own print jobs begin one, so that what they prepare for
// those programs and the jobs they wait for are theirs alone, and go when
// the command ends, however it ends.
//   - The programs the command starts belong to its run and end with it
//     (also when it is killed); the answers queued for their dialogs are
//     taken by them only, and those nobody took go at the end.
//   - The jobs the run's programs spool are the run's: the command finds
//     them by the run, and those that did not begin to print leave their
//     queues at its end (the spooler removes them when the command was
//     killed), unless the command leaves them queued.
//   - Its temporary files in the machine's temporary folder carry the run
//     in their names and go at its end; those of an earlier run that was
//     killed go when the next run begins.
#pragma once

#include <string>
#include <string_view>

namespace mfp::cli {

class CommandRun {
 public:
  CommandRun();
  ~CommandRun();
  CommandRun(const CommandRun&) = delete;
  CommandRun& operator=(const CommandRun&) = delete;

  // The jobs of the run stay in their queues after the command, as anybody's
  // (a queue that no print monitor serves keeps its jobs).
  void KeepJobsQueued() { keepJobs_ = true; }
  // A Windows path in the machine's temporary folder for a file of this
  // run: "C:\WINNT\Temp\mfp-run-PID-START-" followed by `what`.
  std::string TemporaryName(std::string_view what) const;
  // Whether a file name is one of this run's temporaries.
  bool OwnsTemporary(std::string_view name) const;

 private:
  std::string prefix_;  // "mfp-run-PID-START-"
  bool keepJobs_ = false;
};

// Holds the machine's scanner for one scan of mfp at a time: two scans of
// the machine wait for each other instead of failing. Waits (saying so on
// standard error once a second has passed) until the scanner is free or
// `seconds` have passed; held() tells which.
class ScannerTurn {
 public:
  explicit ScannerTurn(const char* command, int seconds = 600);
  ~ScannerTurn();
  ScannerTurn(const ScannerTurn&) = delete;
  ScannerTurn& operator=(const ScannerTurn&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace mfp::cli
