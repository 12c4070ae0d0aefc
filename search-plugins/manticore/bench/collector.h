// The console reporter of the suite, which also keeps every run for the
// summary: each benchmark's median (with repetitions) and each repetition.
//
// Google Benchmark hands a reporter either every repetition and then the
// aggregates, or the aggregates alone. The bench runs with the first, so the
// summary can show how a ratio varies over the repetitions, and the table
// still shows only the aggregates (mean, median, standard deviation,
// coefficient of variation) wherever there are repetitions. Runs are found by
// the benchmark's name without its "/real_time" and "/threads:N" suffixes and
// by thread count. Used from the main thread only.
#pragma once

#include <benchmark/benchmark.h>

#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace msp::bench {

// One benchmark's figures: seconds per operation at the run's aggregate rate
// (wall time divided by the iterations of all threads) and its user counters.
// A run not received has NaN seconds and no counters.
struct RunFigures {
  double seconds = std::numeric_limits<double>::quiet_NaN();
  std::map<std::string, double> counters;
};

// Every run of one benchmark at one thread count.
struct BenchmarkRuns {
  std::string name;
  int threads = 1;
  RunFigures median;                    // the single run without repetitions
  std::vector<RunFigures> repetitions;  // in repetition order
};

class Collector : public benchmark::ConsoleReporter {
 public:
  // Selects the medians instead of one repetition in the lookups below.
  static constexpr int kMedian = -1;

  explicit Collector(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per operation of the median or of one repetition, or NaN when
  // that run is missing (filtered out, failed, or fewer repetitions).
  double seconds(const std::string& name, int threads = 1, int repetition = kMedian) const;
  // A user counter of the median or of one repetition, or NaN.
  double counter(const std::string& name, const std::string& counter, int threads = 1,
                 int repetition = kMedian) const;
  // The most repetitions received for any benchmark (0 before any run).
  int repetitions() const;
  // All benchmarks, ordered by name and thread count.
  std::vector<const BenchmarkRuns*> benchmarks() const;

 private:
  const RunFigures* find(const std::string& name, int threads, int repetition) const;
  std::map<std::pair<std::string, int>, BenchmarkRuns> runs_;
};

}  // namespace msp::bench
