#include "figures_json.h"

#include <cmath>
#include <vector>

#include "json/document.h"
#include "json/writer.h"

namespace msp::bench {

namespace {

using json::Member;
using json::Value;

Value numbers(json::Document& doc, const std::vector<double>& values, double scale = 1.0) {
  std::vector<Value> items;
  for (double v : values) items.emplace_back(v * scale);
  return doc.array(items);
}

Value ratio(json::Document& doc, const RatioFigure& r) {
  const Value holds = std::isfinite(r.value) ? Value(r.holds(r.value)) : Value();
  return doc.object({{"name", doc.string(r.name)},
                     {"value", r.value},
                     {"op", doc.string(r.op)},
                     {"target", r.target},
                     {"holds", holds},
                     {"low", r.spread.low},
                     {"median", r.spread.median},
                     {"high", r.spread.high},
                     {"repetitions", numbers(doc, r.repetitions)}});
}

Value pair(json::Document& doc, const PairFigure& p) {
  return doc.object({{"name", doc.string(p.name)},
                     {"plugin_us", p.plugin * 1e6},
                     {"plugin_low_us", p.plugin_spread.low * 1e6},
                     {"plugin_high_us", p.plugin_spread.high * 1e6},
                     {"raw_us", p.raw * 1e6},
                     {"raw_low_us", p.raw_spread.low * 1e6},
                     {"raw_high_us", p.raw_spread.high * 1e6}});
}

Value benchmark_runs(json::Document& doc, const BenchmarkRuns& b) {
  std::vector<Member> counters;
  for (const auto& [name, value] : b.median.counters) counters.push_back({name, value});
  std::vector<double> times;
  for (const RunFigures& r : b.repetitions) times.push_back(r.seconds);
  return doc.object({{"name", doc.string(b.name)},
                     {"threads", b.threads},
                     {"time_us", b.median.seconds * 1e6},
                     {"repetitions_us", numbers(doc, times, 1e6)},
                     {"counters", doc.object(counters)}});
}

}  // namespace

std::string figures_json(const Figures& figures, const Collector& runs) {
  json::Document doc;
  std::vector<Value> ratios, info, notes, realserver, benchmarks;
  for (const RatioFigure& r : figures.ratios) ratios.push_back(ratio(doc, r));
  for (const InfoFigure& i : figures.info) {
    info.push_back(doc.object({{"name", doc.string(i.name)}, {"value", i.value}, {"unit", doc.string(i.unit)}}));
  }
  for (const std::string& n : figures.notes) notes.push_back(doc.string(n));
  for (const PairFigure& p : figures.realserver) realserver.push_back(pair(doc, p));
  for (const BenchmarkRuns* b : runs.benchmarks()) benchmarks.push_back(benchmark_runs(doc, *b));
  const Value root = doc.object({{"cores", figures.cores},
                                 {"repetitions", figures.repetitions},
                                 {"ratios", doc.array(ratios)},
                                 {"info", doc.array(info)},
                                 {"notes", doc.array(notes)},
                                 {"realserver", doc.array(realserver)},
                                 {"benchmarks", doc.array(benchmarks)}});
  std::string text = json::to_string(root);
  text += '\n';
  return text;
}

}  // namespace msp::bench
