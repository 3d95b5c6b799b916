// A console reporter that keeps one counter of every run (the median when
// --benchmark_repetitions is given) and hands them to a summary printed
// after the table, for ratios between runs of one program.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace bench {

class CounterReporter : public benchmark::ConsoleReporter {
 public:
  using Values = std::map<std::string, double>;  // by run name
  CounterReporter(std::string counter, std::function<void(const Values&)> summary)
      : counter_(std::move(counter)), summary_(std::move(summary)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto it = run.counters.find(counter_);
      if (it == run.counters.end()) continue;
      const std::string name = run.run_name.str();
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        values_[name] = it->second.value;
        medians_.insert(name);
      } else if (run.run_type == Run::RT_Iteration && !medians_.count(name)) {
        values_[name] = it->second.value;
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    summary_(values_);
  }

 private:
  std::string counter_;
  std::function<void(const Values&)> summary_;
  Values values_;
  std::set<std::string> medians_;
};

// Runs the registered benchmarks with a CounterReporter.
inline int RunWithSummary(int argc, char** argv, std::string counter,
                          std::function<void(const CounterReporter::Values&)> summary) {
  benchmark::Initialize(&argc, argv);
  CounterReporter reporter(std::move(counter), std::move(summary));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench
