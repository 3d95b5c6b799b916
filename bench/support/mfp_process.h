// Runs mfp as a process of its own on a machine root, for the benchmarks
// that measure a command end to end: its exit code, its output, its wall
// and processor time and its peak memory (getrusage of the process).
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mfp::bench {

struct MfpRun {
  int code = -1;  // -1 when it could not run or was stopped
  double wallSeconds = 0;
  double cpuSeconds = 0;  // user and system time
  long peakKb = 0;
  std::string output;  // standard output and error
};

// `program` with `arguments`, run in `dir` on the machine root dir/root,
// its output kept in dir/mfp.txt. With `whileRunning`, that is called
// every 20 ms until the process ends, and one that runs past `longest` is
// stopped; without, the process is waited for as long as it runs.
inline MfpRun RunMfp(const std::string& program, const std::filesystem::path& dir,
                     const std::vector<std::string>& arguments, const std::function<void()>& whileRunning = {},
                     std::chrono::steady_clock::duration longest = std::chrono::minutes(20)) {
  using Clock = std::chrono::steady_clock;
  MfpRun run;
  const std::filesystem::path log = dir / "mfp.txt";
  const std::string root = "MFP_ROOT=" + (dir / "root").string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str())};
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> env = {const_cast<char*>(root.c_str())};
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "MFP_ROOT=", 9) != 0) env.push_back(*e);
  env.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || ::chdir(dir.c_str()) != 0) ::_exit(127);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execve(argv[0], argv.data(), env.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, whileRunning ? WNOHANG : 0, &usage);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (done == 0) {
      if (whileRunning) whileRunning();
      if (Clock::now() - start > longest) ::kill(pid, SIGKILL);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  run.peakKb = usage.ru_maxrss;
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  run.output = text.str();
  return run;
}

// Reads the benchmark flags; a run without a filter of its own (or with
// "." or "all") runs only the quick cases `quickFilter` picks; the large
// ones run when a filter names them. False when an argument is not a flag.
inline bool StartBenchmarks(int* argc, char** argv, const char* quickFilter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) return false;
  const std::string filter = benchmark::GetBenchmarkFilter();
  if (filter.empty() || filter == "." || filter == "all") benchmark::SetBenchmarkFilter(quickFilter);
  return true;
}

}  // namespace mfp::bench
