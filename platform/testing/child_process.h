// A child process of a test, started with CreateProcess from the machine
// root and driven line by line through pipes on its standard handles.
#pragma once

#include <string>

#include "platform/kernel/kernel.h"

namespace mfp::testing {

class ChildProcess {
 public:
  // `commandLine` starts with the program's Windows path.
  explicit ChildProcess(const std::string& commandLine);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return started_; }
  void WriteLine(const std::string& line);
  // The next line the child wrote, without its newline; empty at its end.
  std::string ReadLine();
  // Waits for the end (real time: the child runs on its own clock).
  DWORD Wait();
  HANDLE process() const { return info_.hProcess; }

 private:
  bool started_ = false;
  PROCESS_INFORMATION info_ = {};
  HANDLE toChild_{}, fromChild_{};
  std::string pending_;
};

// The test child program, installed at C:\child.exe of the current machine
// root; returns its Windows path.
std::string InstallTestChild();

}  // namespace mfp::testing
