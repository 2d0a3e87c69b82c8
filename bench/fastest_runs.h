// fastest_runs.h - what both benchmarks' ratio tables are made from.
//
// Benchmarks are named "kind/document" and repeated; the fastest repetition
// of each counts (the noise of a shared machine only adds time).  AddFastest
// registers one with that repetition as its "min" aggregate; FastestRuns
// prints Google Benchmark's own console output and keeps, for each document
// and kind, the microseconds per document of that repetition (or of the
// only run) for the table its subclass prints at the end.
#ifndef PNTG_BENCH_FASTEST_RUNS_H
#define PNTG_BENCH_FASTEST_RUNS_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

template <class Arg>
void AddFastest(const std::string &name, void (*fn)(benchmark::State &, const Arg *), const Arg *arg) {
  benchmark::RegisterBenchmark(name.c_str(), fn, arg)
      ->Unit(benchmark::kMicrosecond)
      ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
}

class FastestRuns : public benchmark::ConsoleReporter {
 public:
  explicit FastestRuns(std::vector<std::string> order) : order_(std::move(order)) {}

  void ReportRuns(const std::vector<Run> &runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
      if (run.error_occurred) continue;
      const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!fastest && !single) continue;
      const std::string name = run.run_name.function_name;
      const size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      const double us = run.GetAdjustedCPUTime() * 1e6 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      times_[name.substr(slash + 1)][name.substr(0, slash)] = us;
    }
  }

 protected:
  std::vector<std::string> order_;                              // the documents, in the table's order
  std::map<std::string, std::map<std::string, double>> times_;  // document -> kind -> µs
};

#endif  // PNTG_BENCH_FASTEST_RUNS_H
