// A plain-text document of 1, 10 or 100 pages printed end to end by mfp
// print on a machine root of either flavour (Windows 2000: the stand-in
// kernel-mode driver's graphics journal recorded by SindraUm.dll in the
// spooler; Windows 98: the stand-in 16-bit driver through Vemo32a.dll), each
// print a process of its own until every sheet has come out of the plugged
// device. Reports the wall time (the benchmark's time), the client's
// processor time a page and its peak memory (getrusage of the mfp print
// process), and the peak memory of the kernel host and the spooler (VmRSS
// from /proc, sampled while the document prints).
//
// PRINT_BENCH_BIN_DIR=DIR runs the mfp of another build's bin folder DIR.
// Without --benchmark_filter only the one-page cases run (a few seconds
// each, for the brief runs); --benchmark_filter=PrintText runs them all,
// pages:10 or pages:100 a page count. At the end the ratio of the two
// flavours' wall times is shown for each page count that ran on both.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/mfp_process.h"

namespace {

namespace fs = std::filesystem;

// mfp of this build, or of the build whose bin folder PRINT_BENCH_BIN_DIR
// names (to measure an earlier build with the same benchmark).
const std::string& MfpProgram() {
  static const std::string program = [] {
    const char* dir = std::getenv("PRINT_BENCH_BIN_DIR");
    return std::string(dir && *dir ? dir : MFP_BIN_DIR) + "/mfp";
  }();
  return program;
}
constexpr auto kLongestPrint = std::chrono::minutes(20);

// Exactly one page on either flavour's road at A4: 80 lines of 78
// characters (the Windows 2000 road's printable area holds 83 lines, the
// Windows 98 road's 84), a form feed between pages.
std::string TextDocument(int pages) {
  static const char* const kWords[] = {"the",   "quick", "brown",  "fox",     "jumps",  "over",
                                       "a",     "lazy",  "dog",    "printer", "band",   "journal",
                                       "spool", "page",  "memory", "bounded", "stream", "write"};
  std::uint32_t seed = 1;
  std::string text;
  for (int page = 0; page < pages; ++page) {
    if (page) text += '\f';
    for (int row = 0; row < 80; ++row) {
      std::string line;
      while (line.size() < 78) {
        seed = seed * 1664525u + 1013904223u;
        line += kWords[(seed >> 16) % (sizeof kWords / sizeof kWords[0])];
        line += ' ';
      }
      line.resize(78);
      text += line + '\n';
    }
  }
  return text;
}

long ResidentKb(int pid) {
  if (pid <= 0) return 0;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

struct PrintRun {
  double wallSeconds = 0;
  double cpuSeconds = 0;  // the client's user and system time
  long clientPeakKb = 0;
  long kernelPeakKb = 0;
  long spoolerPeakKb = 0;
};

// A machine root of one flavour in a folder of its own, the device plugged,
// the services started by a first print; stopped and removed at the end.
class Machine {
 public:
  explicit Machine(int flavour) {
    char pattern[] = "/tmp/mfp-print-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const std::string flavourName = flavour == 98 ? "98" : "2000";
    if (Mfp({"setup", "--flavour", flavourName}) != 0 || Mfp({"device", "plug"}) != 0) return;
    PrintRun first;
    ready_ = Print(Document(1), 300, &first);
  }
  ~Machine() {
    if (dir_.empty()) return;
    Mfp({"service", "stop", "spooler"});
    Mfp({"service", "stop", "kernel"});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool ready() const { return ready_; }
  const std::string& output() const { return output_; }

  fs::path Document(int pages) {
    const fs::path file = dir_ / ("text" + std::to_string(pages) + ".txt");
    if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << TextDocument(pages);
    return file;
  }

  // Prints `document` into a fresh folder, removed afterwards.
  bool Print(const fs::path& document, int dpi, PrintRun* run) {
    const fs::path out = dir_ / "out";
    std::error_code ec;
    fs::remove_all(out, ec);
    fs::create_directories(out);
    FindServices();
    std::vector<std::string> arguments = {"print", document.string(), "--out", out.string()};
    if (dpi != 300) arguments.insert(arguments.end(), {"--resolution", std::to_string(dpi)});
    const bool printed = Mfp(arguments, run) == 0;
    fs::remove_all(out, ec);
    return printed;
  }

 private:
  // Runs mfp with the arguments on this machine; its output kept in
  // output_, its exit code returned (-1 when it could not run or was
  // stopped). With `run`, the services' memory is sampled as it goes.
  int Mfp(const std::vector<std::string>& arguments, PrintRun* run = nullptr) {
    std::function<void()> sample;
    if (run) {
      sample = [&] {
        run->kernelPeakKb = std::max(run->kernelPeakKb, ResidentKb(kernelPid_));
        run->spoolerPeakKb = std::max(run->spoolerPeakKb, ResidentKb(spoolerPid_));
      };
    }
    const mfp::bench::MfpRun done = mfp::bench::RunMfp(MfpProgram(), dir_, arguments, sample, kLongestPrint);
    if (run) {
      run->wallSeconds = done.wallSeconds;
      run->cpuSeconds = done.cpuSeconds;
      run->clientPeakKb = done.peakKb;
    }
    output_ = done.output;
    return done.code;
  }

  // The services' process ids from mfp service ("kernel   running, pid N,
  // ..."); a service not running counts nothing.
  void FindServices() {
    kernelPid_ = spoolerPid_ = 0;
    if (Mfp({"service"}) != 0) return;
    std::istringstream lines(output_);
    std::string line;
    while (std::getline(lines, line)) {
      const auto at = line.find("running, pid ");
      if (at == std::string::npos) continue;
      const int pid = std::atoi(line.c_str() + at + 13);
      if (line.rfind("kernel", 0) == 0) kernelPid_ = pid;
      if (line.rfind("spooler", 0) == 0) spoolerPid_ = pid;
    }
  }

  fs::path dir_;
  bool ready_ = false;
  std::string output_;
  int kernelPid_ = 0;
  int spoolerPid_ = 0;
};

std::map<int, std::unique_ptr<Machine>>& Machines() {
  static std::map<int, std::unique_ptr<Machine>> machines;
  return machines;
}

Machine& MachineOf(int flavour) {
  auto& machine = Machines()[flavour];
  if (!machine) machine = std::make_unique<Machine>(flavour);
  return *machine;
}

// Wall seconds a print by flavour, for each (pages, dpi).
std::map<std::pair<int, int>, std::map<int, double>>& Walls() {
  static std::map<std::pair<int, int>, std::map<int, double>> walls;
  return walls;
}

void BM_PrintText(benchmark::State& state) {
  const int flavour = static_cast<int>(state.range(0));
  const int pages = static_cast<int>(state.range(1));
  const int dpi = static_cast<int>(state.range(2));
  Machine& machine = MachineOf(flavour);
  if (!machine.ready()) {
    state.SkipWithError(("no machine root: " + machine.output()).c_str());
    return;
  }
  const fs::path document = machine.Document(pages);
  PrintRun most;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    PrintRun run;
    if (!machine.Print(document, dpi, &run)) {
      state.SkipWithError(("mfp print failed: " + machine.output()).c_str());
      return;
    }
    state.SetIterationTime(run.wallSeconds);
    cpu += run.cpuSeconds;
    wall += run.wallSeconds;
    most.clientPeakKb = std::max(most.clientPeakKb, run.clientPeakKb);
    most.kernelPeakKb = std::max(most.kernelPeakKb, run.kernelPeakKb);
    most.spoolerPeakKb = std::max(most.spoolerPeakKb, run.spoolerPeakKb);
  }
  const double runs = static_cast<double>(state.iterations());
  Walls()[{pages, dpi}][flavour] = wall / runs;
  state.counters["client_cpu_s_page"] = cpu / runs / pages;
  state.counters["client_peak_MB"] = static_cast<double>(most.clientPeakKb) / 1024.0;
  state.counters["kernel_peak_MB"] = static_cast<double>(most.kernelPeakKb) / 1024.0;
  state.counters["spooler_peak_MB"] = static_cast<double>(most.spoolerPeakKb) / 1024.0;
}
BENCHMARK(BM_PrintText)
    ->ArgNames({"flavour", "pages", "dpi"})
    ->Args({2000, 1, 300})
    ->Args({98, 1, 300})
    ->Args({2000, 10, 300})
    ->Args({98, 10, 300})
    ->Args({2000, 10, 600})
    ->Args({98, 10, 600})
    ->Args({2000, 100, 300})
    ->Args({98, 100, 300})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!mfp::bench::StartBenchmarks(&argc, argv, "/pages:1/")) return 1;
  benchmark::RunSpecifiedBenchmarks();
  for (const auto& [key, walls] : Walls()) {
    if (walls.count(2000) && walls.count(98) && walls.at(98) > 0)
      std::printf("%d pages at %d dpi: Windows 2000 %.2f s, Windows 98 %.2f s, ratio %.2f\n", key.first, key.second,
                  walls.at(2000), walls.at(98), walls.at(2000) / walls.at(98));
  }
  Machines().clear();
  benchmark::Shutdown();
  return 0;
}
