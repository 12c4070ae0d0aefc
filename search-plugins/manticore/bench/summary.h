// The summary printed after the table, and the figures it is made of (which
// the bench also writes as JSON and draws as a chart).
//
// One line per target,
//
//   ratio <name> <value> (target <op> <value>) spread <lowest> / <median> / <highest>
//
// where the value is computed from the medians of the runs of this invocation
// and the spread from the same formula applied to each repetition in turn
// (repetition i of every benchmark it reads), so that a target is judged with
// the run's noise in view; the spread is left out with fewer than two
// repetitions. "info" lines follow with figures that have no target (server
// CPU share, allocations, instructions per request, untargeted baselines). A target whose runs are
// missing (filtered out or failed) prints "n/a".
#pragma once

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "collector.h"
#include "instructions.h"

namespace msp::bench {

// Lowest, median and highest of the finite values of a list; NaN without any.
struct Spread {
  double low = std::numeric_limits<double>::quiet_NaN();
  double median = std::numeric_limits<double>::quiet_NaN();
  double high = std::numeric_limits<double>::quiet_NaN();
  int count = 0;  // finite values
};

struct RatioFigure {
  std::string name;
  double value;      // from the medians
  std::string op;    // ">=" or "<="
  double target;
  std::vector<double> repetitions;  // the ratio of each repetition (NaN where missing)
  Spread spread;

  bool holds(double v) const { return op == ">=" ? v >= target : v <= target; }
};

struct InfoFigure {
  std::string name;
  double value;
  std::string unit;  // "", "us", "B", "MiB"
};

// One real-server request: plugin and raw libcurl, seconds per request.
struct PairFigure {
  std::string name;  // "count", "w2_search", "w3_scan"
  double plugin;
  double raw;
  Spread plugin_spread;
  Spread raw_spread;
};

struct Figures {
  int cores = 1;
  int repetitions = 0;
  std::vector<RatioFigure> ratios;
  std::vector<InfoFigure> info;
  std::vector<std::string> notes;  // info lines that are text, such as why benchmarks were skipped
  std::vector<PairFigure> realserver;
};

// `skipped`: a note about benchmarks that could not run ("" for none);
// `instructions`: the counted instructions per request (none when not run).
Figures summarize(const Collector& runs, const std::string& skipped = "",
                  const std::vector<InstructionFigure>& instructions = {});
void print_summary(const Figures& figures, std::FILE* out);

}  // namespace msp::bench
