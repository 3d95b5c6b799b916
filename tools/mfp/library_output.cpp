/*
 * Redirects standard output at the descriptor, so that what a library in the process writes there
 * reaches the log too. The constructor keeps a duplicate of the old descriptor in saved_ and the
 * destructor puts it back. Both flush stdio before switching, so buffered text lands on the side
 * it was written for.
 */
#include "tools/mfp/library_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/kernel/shown_name.h"
#include "platform/machine/control.h"
#include "platform/machine/private_files.h"

namespace mfp::cli {

std::filesystem::path LibraryLog() { return platform::MachineRoot() / "mfp.log"; }

namespace {

// The log, appended to: the root's own file (0600), never through a link.
int OpenLog() { return platform::OpenPrivateFile(LibraryLog(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC); }

}  // namespace

bool LibraryLogOpens(std::string* error) {
  const int log = OpenLog();
  if (log < 0) {
    *error = "cannot write " + platform::ShownName(LibraryLog().string()) + ": " + platform::PrivateFileError(errno);
    return false;
  }
  ::close(log);
  return true;
}

LibraryOutputToLog::LibraryOutputToLog(bool verbose) {
  std::fflush(stdout);
  if (verbose) return;
  const int log = OpenLog();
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
  // Still -1 when verbose was set or the switch did not succeed: there is nothing to put back.
  if (saved_ < 0) return;
  ::dup2(saved_, STDOUT_FILENO);
  ::close(saved_);
}

}  // namespace mfp::cli
