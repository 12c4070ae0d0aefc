#include "collector.h"

#include <algorithm>
#include <limits>

namespace msp::bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

RunFigures figures_of(const benchmark::BenchmarkReporter::Run& r) {
  RunFigures f;
  // In the benchmark's own unit (microseconds for most, milliseconds for some).
  f.seconds = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
  for (const auto& [name, counter] : r.counters) f.counters.emplace(name, counter.value);
  return f;
}

}  // namespace

void Collector::ReportRuns(const std::vector<Run>& runs) {
  std::vector<Run> shown;
  for (const Run& r : runs) {
    // A repetition is kept but not shown (its aggregates follow it), unless
    // it failed: aggregates leave failed runs out.
    const bool repetition = r.run_type == Run::RT_Iteration && r.repetitions > 1;
    if (!repetition || r.error_occurred) shown.push_back(r);
    if (r.error_occurred) continue;
    const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    if (r.run_type != Run::RT_Iteration && !median) continue;
    const int threads = static_cast<int>(r.threads);
    BenchmarkRuns& b = runs_[{r.run_name.function_name, threads}];
    b.name = r.run_name.function_name;
    b.threads = threads;
    if (r.run_type == Run::RT_Iteration) {
      const std::size_t index = r.repetition_index < 0 ? 0 : static_cast<std::size_t>(r.repetition_index);
      if (b.repetitions.size() <= index) b.repetitions.resize(index + 1, RunFigures{});
      b.repetitions[index] = figures_of(r);
      // Without repetitions the single run stands for the benchmark; with
      // them, the median aggregate replaces it when it comes.
      if (r.repetitions <= 1) b.median = figures_of(r);
    } else {
      b.median = figures_of(r);
    }
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

const RunFigures* Collector::find(const std::string& name, int threads, int repetition) const {
  auto it = runs_.find({name, threads});
  if (it == runs_.end()) return nullptr;
  const BenchmarkRuns& b = it->second;
  if (repetition == kMedian) return &b.median;
  if (repetition < 0 || static_cast<std::size_t>(repetition) >= b.repetitions.size()) return nullptr;
  return &b.repetitions[static_cast<std::size_t>(repetition)];
}

double Collector::seconds(const std::string& name, int threads, int repetition) const {
  const RunFigures* f = find(name, threads, repetition);
  return f == nullptr ? kNaN : f->seconds;
}

double Collector::counter(const std::string& name, const std::string& counter, int threads, int repetition) const {
  const RunFigures* f = find(name, threads, repetition);
  if (f == nullptr) return kNaN;
  auto it = f->counters.find(counter);
  return it == f->counters.end() ? kNaN : it->second;
}

int Collector::repetitions() const {
  std::size_t most = 0;
  for (const auto& [key, b] : runs_) most = std::max(most, b.repetitions.size());
  return static_cast<int>(most);
}

std::vector<const BenchmarkRuns*> Collector::benchmarks() const {
  std::vector<const BenchmarkRuns*> all;
  for (const auto& [key, b] : runs_) all.push_back(&b);
  return all;
}

}  // namespace msp::bench
