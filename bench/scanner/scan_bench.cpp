// The whole bed scanned end to end by mfp scan on a machine root, a process
// a scan, the image written as a PNG or a TIFF. Reports the wall time (the
// benchmark's time), the scan's peak memory (getrusage of the mfp scan
// process) beside the image's size: the memory stays at a band of rows
// while the image grows with the resolution's square.
//
// SCAN_BENCH_BIN_DIR=DIR runs the mfp of another build's bin folder DIR.
// Without --benchmark_filter only the 300-dpi cases run (a second or two,
// for the brief runs); --benchmark_filter=ScanBed runs them all (the
// 2400-dpi bed is 1.7 GB of colour: the folder of the machine root needs
// that much room, and a PNG takes about half a minute).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/mfp_process.h"

namespace {

namespace fs = std::filesystem;

const std::string& MfpProgram() {
  static const std::string program = [] {
    const char* dir = std::getenv("SCAN_BENCH_BIN_DIR");
    return std::string(dir && *dir ? dir : MFP_BIN_DIR) + "/mfp";
  }();
  return program;
}

// A machine root made by mfp setup in a folder of its own, removed at the end.
class Machine {
 public:
  Machine() {
    char pattern[] = "/tmp/mfp-scan-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const mfp::bench::MfpRun setup = Mfp({"setup"});
    ready_ = setup.code == 0;
    output_ = setup.output;
  }
  ~Machine() {
    if (dir_.empty()) return;
    Mfp({"service", "stop", "kernel"});
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  bool ready() const { return ready_; }
  const std::string& output() const { return output_; }
  fs::path Out(const char* extension) const { return dir_ / (std::string("bed") + extension); }

  mfp::bench::MfpRun Mfp(const std::vector<std::string>& arguments) const {
    return mfp::bench::RunMfp(MfpProgram(), dir_, arguments);
  }

 private:
  fs::path dir_;
  bool ready_ = false;
  std::string output_;
};

Machine& TheMachine() {
  static const std::unique_ptr<Machine> machine = std::make_unique<Machine>();
  return *machine;
}

// The whole bed in colour at `dpi`, as a PNG (format 0) or a TIFF (1),
// sharpened with `sharpen` 1 or 2 (its rows held back come from below the
// bed's end).
void BM_ScanBed(benchmark::State& state) {
  const int dpi = static_cast<int>(state.range(0));
  const bool tiff = state.range(1) == 1;
  const int sharpen = static_cast<int>(state.range(2));
  Machine& machine = TheMachine();
  if (!machine.ready()) {
    state.SkipWithError(("no machine root: " + machine.output()).c_str());
    return;
  }
  const fs::path out = machine.Out(tiff ? ".tif" : ".png");
  std::vector<std::string> arguments = {"scan", out.string(), "--dpi", std::to_string(dpi)};
  if (sharpen) arguments.insert(arguments.end(), {"--sharpen", std::to_string(sharpen)});
  long peakKb = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const mfp::bench::MfpRun run = machine.Mfp(arguments);
    std::error_code ec;
    bytes = fs::file_size(out, ec);
    fs::remove(out, ec);
    if (run.code != 0) {
      state.SkipWithError(("mfp scan failed: " + run.output).c_str());
      return;
    }
    state.SetIterationTime(run.wallSeconds);
    peakKb = std::max(peakKb, run.peakKb);
  }
  // The image's samples: 8.5 x 11.7 inches of three bytes a pixel.
  const double image = 8.5 * dpi * 11.7 * dpi * 3;
  state.counters["image_MB"] = image / 1e6;
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_MB"] = static_cast<double>(peakKb) / 1024.0;
}
BENCHMARK(BM_ScanBed)
    ->ArgNames({"dpi", "tiff", "sharpen"})
    ->Args({300, 1, 0})
    ->Args({300, 0, 0})
    ->Args({300, 1, 2})
    ->Args({2400, 1, 0})
    ->Args({2400, 0, 0})
    ->Args({2400, 1, 2})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (!mfp::bench::StartBenchmarks(&argc, argv, "/dpi:300/")) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
