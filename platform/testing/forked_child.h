// Runs a piece of a test in a second process of the same machine.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <vector>

namespace mfp::testing {

// Forks `count` children that run at the same time, child i running
// body(i). Returns each child's exit status (-1 when it did not exit
// normally). The children use no test assertions; they end with _exit,
// running no destructors of the parent's objects.
inline std::vector<int> RunInChildren(int count, const std::function<int(int)>& body) {
  std::fflush(nullptr);
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body(i));
    children.push_back(pid);
  }
  std::vector<int> results;
  for (pid_t pid : children) {
    int status = 0;
    bool waited = pid > 0 && ::waitpid(pid, &status, 0) == pid;
    results.push_back(waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return results;
}

inline int RunInChild(const std::function<int()>& body) {
  return RunInChildren(1, [&](int) { return body(); })[0];
}

}  // namespace mfp::testing
