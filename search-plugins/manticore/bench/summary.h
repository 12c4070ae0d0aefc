// The console table plus a record of every run, and the summary printed after
// the table: one line per target,
//
//   ratio <name> <value> (target <op> <value>)
//
// computed from the runs of the same invocation, and "info" lines with figures
// that have no target (server CPU share, allocations, untargeted baselines).
// A target whose runs are missing (filtered out or failed) prints "n/a".
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace msp::bench {

class Collector : public benchmark::ConsoleReporter {
 public:
  explicit Collector(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override;

  // Seconds per operation at the run's aggregate rate (wall time divided by
  // the iterations of all threads), or NaN when the run is missing.
  double seconds(const std::string& name, int threads = 1) const;
  // A user counter of the run, or NaN.
  double counter(const std::string& name, const std::string& counter, int threads = 1) const;

 private:
  const Run* find(const std::string& name, int threads) const;
  std::map<std::string, Run> runs_;
};

// `skipped`: an info line about benchmarks that could not run ("" for none).
void print_summary(const Collector& runs, std::FILE* out, const std::string& skipped = "");

}  // namespace msp::bench
