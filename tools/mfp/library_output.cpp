#include "tools/mfp/library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "platform/machine/control.h"

namespace mfp::cli {

std::filesystem::path LibraryLog() { return platform::MachineRoot() / "mfp.log"; }

LibraryOutputToLog::LibraryOutputToLog(bool verbose) {
  std::fflush(stdout);
  if (verbose) return;
  const int log = ::open(LibraryLog().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (log < 0) return;
  saved_ = ::dup(STDOUT_FILENO);
  if (saved_ >= 0 && ::dup2(log, STDOUT_FILENO) < 0) {
    ::close(saved_);
    saved_ = -1;
  }
  ::close(log);
}

LibraryOutputToLog::~LibraryOutputToLog() {
  std::fputs("\n", stdout);  // the report's lines start with their line break
  std::fflush(stdout);
  if (saved_ < 0) return;
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace mfp::cli
