// Runs a piece of a test in a second process of the same machine.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

namespace mfp::testing {

// Forks, runs `body` in the child and returns its result as the child's
// exit status (-1 when the child did not exit normally). The child uses no
// test assertions; it ends with _exit, running no destructors of the
// parent's objects.
inline int RunInChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) ::_exit(body());
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace mfp::testing
