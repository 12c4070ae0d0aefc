#include "summary.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <tuple>
#include <utility>

namespace msp::bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The figures of one sample of the run: the medians, or repetition i of
// every benchmark.
class Sample {
 public:
  Sample(const Collector& runs, int repetition) : runs_(runs), repetition_(repetition) {}
  double seconds(const std::string& name, int threads = 1) const { return runs_.seconds(name, threads, repetition_); }
  double counter(const std::string& name, const std::string& counter, int threads = 1) const {
    return runs_.counter(name, counter, threads, repetition_);
  }

 private:
  const Collector& runs_;
  int repetition_;
};

using Formula = std::function<double(const Sample&)>;

Spread spread_of(std::vector<double> values) {
  std::erase_if(values, [](double v) { return !std::isfinite(v); });
  if (values.empty()) return {kNaN, kNaN, kNaN, 0};
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {values.front(), median, values.back(), static_cast<int>(n)};
}

class Builder {
 public:
  explicit Builder(const Collector& runs) : runs_(runs) {}

  // A target: the formula over the medians and over each repetition.
  void ratio(const std::string& name, const Formula& f, const char* op, double target) {
    RatioFigure r{name, f(Sample(runs_, Collector::kMedian)), op, target, {}, {}};
    for (int i = 0; i < runs_.repetitions(); ++i) r.repetitions.push_back(f(Sample(runs_, i)));
    r.spread = spread_of(r.repetitions);
    figures_.ratios.push_back(std::move(r));
  }
  // A figure without a target, from the medians.
  void info(const std::string& name, const Formula& f, const char* unit = "") {
    figures_.info.push_back({name, f(Sample(runs_, Collector::kMedian)), unit});
  }
  void note(const std::string& text) { figures_.notes.push_back(text); }
  // Plugin and raw libcurl times of one pair of benchmarks.
  void pair(const std::string& name, const std::string& plugin, const std::string& raw) {
    std::vector<double> p, r;
    for (int i = 0; i < runs_.repetitions(); ++i) {
      p.push_back(runs_.seconds(plugin, 1, i));
      r.push_back(runs_.seconds(raw, 1, i));
    }
    figures_.realserver.push_back({name, runs_.seconds(plugin), runs_.seconds(raw), spread_of(p), spread_of(r)});
  }
  Figures take() { return std::move(figures_); }
  Figures& figures() { return figures_; }

 private:
  const Collector& runs_;
  Figures figures_;
};

// Time of `over` over time of `under`: how many times faster `under` is.
Formula speed(std::string over, std::string under, int threads = 1) {
  return [=](const Sample& s) { return s.seconds(over, threads) / s.seconds(under, threads); };
}

Formula counter_of(std::string name, std::string counter, int threads = 1) {
  return [=](const Sample& s) { return s.counter(name, counter, threads); };
}

std::string text(double value, const char* format) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

Figures summarize(const Collector& runs, const std::string& skipped,
                  const std::vector<InstructionFigure>& instructions) {
  Builder b(runs);
  b.figures().cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  b.figures().repetitions = runs.repetitions();
  const int cores = b.figures().cores;

  // 1. Reading: how many times faster than the baseline (its time over ours).
  for (const std::string w : {"w2", "w3", "w4"}) {
    const std::string base = "read/" + w + "/";
    b.ratio("read." + w + ".vs_rapidjson", speed(base + "rapidjson", base + "ours"), ">=", 1.5);
    b.ratio("read." + w + ".vs_nlohmann", speed(base + "nlohmann", base + "ours"), ">=", 4.0);
    b.ratio("read." + w + ".vs_simdjson", speed(base + "simdjson", base + "ours"), ">=", 0.7);
  }
  // 2. Writing.
  for (const std::string w : {"w2", "w3", "w4"}) {
    const std::string base = "write/" + w + "/";
    b.ratio("write." + w + ".vs_rapidjson", speed(base + "rapidjson", base + "ours"), ">=", 1.5);
  }
  // 3. Decoding the W5 request.
  b.ratio("decode.w5.vs_rapidjson", speed("decode/w5/rapidjson", "decode/w5/ours"), ">=", 1.0);
  // 4. End to end: count as a speed ratio over raw libcurl; for W2 and W3 the
  // time the plugin adds over raw libcurl, in units of RapidJSON parse + write.
  b.ratio("execute.count.vs_raw", speed("execute/count/raw_curl", "execute/count/plugin"), ">=", 0.95);
  for (const auto& [w, name] : {std::pair<std::string, std::string>{"w2", "w2_search"}, {"w3", "w3_scan"}}) {
    const Formula added = [plugin = "execute/" + name + "/plugin", raw = "execute/" + name + "/raw_curl"](
                              const Sample& s) { return s.seconds(plugin) - s.seconds(raw); };
    const Formula rapid = [read = "read/" + w + "/rapidjson", write = "write/" + w + "/rapidjson"](const Sample& s) {
      return s.seconds(read) + s.seconds(write);
    };
    b.ratio("execute." + w + ".added_vs_rapidjson_parse_write",
            [=](const Sample& s) { return added(s) / rapid(s); }, "<=", 0.35);
    b.info("execute." + w + ".added_over_raw", [=](const Sample& s) { return added(s) * 1e6; }, "us");
    b.info("execute." + w + ".rapidjson_parse_plus_write", [=](const Sample& s) { return rapid(s) * 1e6; }, "us");
  }
  // 5. Threads: scaling efficiency at min(8, cores) threads, and the plugin's
  // throughput over raw libcurl's at every thread count.
  const int top = std::min(8, cores);
  int scaled = 1;
  for (int t : {1, 2, 4, 8}) {
    if (t <= top) scaled = t;
  }
  b.ratio("threads.count.scaling_" + std::to_string(scaled),
          [scaled](const Sample& s) {
            return s.seconds("threads/count/plugin", 1) / (s.seconds("threads/count/plugin", scaled) * scaled);
          },
          ">=", 0.9);
  for (int t : {1, 2, 4, 8}) {
    b.ratio("threads.count.t" + std::to_string(t) + ".vs_raw",
            speed("threads/count/raw_curl", "threads/count/plugin", t), ">=", 0.95);
  }
  // 6. Memory and allocations.
  b.ratio("memory.w3.peak_over_answer", counter_of("memory/w3_scan/plugin", "x_answer"), "<=", 3.0);
  b.ratio("memory.w3.peak_beyond_result_over_answer", counter_of("memory/w3_scan/plugin", "beyond_result_x_answer"),
          "<=", 0.2);
  b.ratio("alloc.w2_search.allocations_per_request", counter_of("execute/w2_search/plugin", "allocs"), "<=", 300);
  b.ratio("alloc.count.allocations_per_request", counter_of("execute/count/plugin", "allocs"), "<=", 36);
  // 7. At a real server's pace (loopback servers that spread each answer over
  // the time a real server takes to send it): raw libcurl time over plugin time.
  for (const auto& [summary, name] :
       {std::pair<std::string, std::string>{"search", "w2_search"}, {"scan", "w3_scan"}}) {
    const std::string plugin = "paced/" + name + "/plugin";
    const std::string raw = "paced/" + name + "/raw_curl";
    b.ratio("paced." + summary + ".vs_raw", speed(raw, plugin), ">=", 0.95);
    b.info("paced." + summary + ".added_over_raw",
           [=](const Sample& s) { return (s.seconds(plugin) - s.seconds(raw)) * 1e6; }, "us");
    b.info("paced." + summary + ".raw_curl", [=](const Sample& s) { return s.seconds(raw) * 1e3; }, "ms");
  }
  // 8. Against a real Manticore server: raw libcurl time over plugin time.
  if (!skipped.empty()) b.note(skipped);
  for (const auto& [summary, name, target] :
       {std::tuple<std::string, std::string, double>{"count", "count", 0.98}, {"search", "w2_search", 0.95},
        {"scan", "w3_scan", 0.9}, {"scroll", "w3_scroll", 0.9}}) {
    const std::string plugin = "realserver/" + name + "/plugin";
    const std::string raw = "realserver/" + name + "/raw_curl";
    b.ratio("realserver." + summary + ".vs_raw", speed(raw, plugin), ">=", target);
    b.info("realserver." + summary + ".added_over_raw",
           [=](const Sample& s) { return (s.seconds(plugin) - s.seconds(raw)) * 1e6; }, "us");
    b.pair(name, plugin, raw);
  }
  // The bulk upsert has no target: the server's writing is most of its time.
  b.info("realserver.upsert_bulk.added_over_raw",
         [](const Sample& s) {
           return (s.seconds("realserver/upsert_bulk/plugin") - s.seconds("realserver/upsert_bulk/raw_curl")) * 1e6;
         },
         "us");
  b.info("realserver.upsert_bulk.plugin_documents_per_s",
         [](const Sample& s) { return 1000.0 / s.seconds("realserver/upsert_bulk/plugin"); });
  b.pair("upsert_bulk", "realserver/upsert_bulk/plugin", "realserver/upsert_bulk/raw_curl");

  // 9. Scale: the plugin's time for a 10,000-document bulk upsert over the
  // real server's own time for that batch (Manticore 29.2.2, one thread, as
  // measured there), and a scroll page at depth 100 over the first page.
  constexpr double kServerBulk10k = 0.280;
  b.ratio("bulk.upsert_10k.plugin_over_server_280ms",
          [](const Sample& s) { return s.seconds("bulk/upsert_10k/plugin") / kServerBulk10k; }, "<=", 0.1);
  b.ratio("scroll.page100_over_page1", speed("scroll/page100/plugin", "scroll/page1/plugin"), "<=", 1.1);
  b.ratio("scroll.page10_over_page1", speed("scroll/page10/plugin", "scroll/page1/plugin"), "<=", 1.1);
  for (const auto& [figure, name, scale, unit] :
       {std::tuple<std::string, std::string, double, std::string>{"bulk.upsert_10k.plugin", "bulk/upsert_10k/plugin",
                                                                  1e3, "ms"},
        {"scroll.page1.plugin", "scroll/page1/plugin", 1e3, "ms"},
        {"scroll.page10.plugin", "scroll/page10/plugin", 1e3, "ms"},
        {"scroll.page100.plugin", "scroll/page100/plugin", 1e3, "ms"}}) {
    b.info(figure, [=](const Sample& s) { return s.seconds(name) * scale; }, unit.c_str());
    std::vector<double> times;
    for (int i = 0; i < runs.repetitions(); ++i) times.push_back(runs.seconds(name, 1, i) * scale);
    const Spread t = spread_of(times);
    if (t.count > 1) {
      b.note(figure + " spread " + text(t.low, "%.3g") + " / " + text(t.median, "%.3g") + " / " +
             text(t.high, "%.3g") + " " + unit);
    }
  }

  // Figures without a target.
  // Instructions per request (callgrind; the same in every run), and the
  // plugin's count over raw libcurl's for each workload.
  // Those that could not be counted: one note per reason, naming them.
  std::vector<std::pair<std::string, std::string>> not_counted;  // reason, names
  for (const InstructionFigure& f : instructions) {
    if (f.error.empty()) {
      const std::string name = "instructions." + f.workload + "." + f.contender + "_per_request";
      b.figures().info.push_back({name, f.per_request, ""});
      continue;
    }
    auto it =
        std::find_if(not_counted.begin(), not_counted.end(), [&](const auto& n) { return n.first == f.error; });
    if (it == not_counted.end()) it = not_counted.insert(not_counted.end(), {f.error, ""});
    it->second += (it->second.empty() ? "" : ", ") + f.workload + "/" + f.contender;
  }
  for (const auto& [reason, names] : not_counted) b.note("instructions not counted for " + names + " (" + reason + ")");
  for (const InstructionFigure& p : instructions) {
    if (p.contender != "plugin" || !p.error.empty()) continue;
    for (const InstructionFigure& r : instructions) {
      if (r.workload != p.workload || r.contender != "raw_curl" || !r.error.empty()) continue;
      const std::string stem = "instructions." + p.workload;
      b.figures().info.push_back({stem + ".plugin_over_raw", p.per_request / r.per_request, ""});
      b.figures().info.push_back({stem + ".added_per_request", p.per_request - r.per_request, ""});
    }
  }
  for (const std::string name : {"count", "w2_search"}) {
    const std::string plugin = "execute/" + name + "/plugin";
    const std::string raw = "execute/" + name + "/raw_curl";
    b.info("alloc." + name + ".bytes_per_request", counter_of(plugin, "alloc_bytes"), "B");
    // The count's allocations are a target above.
    if (name != "count") b.info("alloc." + name + ".allocations_per_request", counter_of(plugin, "allocs"));
    b.info("alloc." + name + ".raw_curl_bytes_per_request", counter_of(raw, "alloc_bytes"), "B");
  }
  b.info("alloc.count.raw_curl_allocations_per_request", counter_of("execute/count/raw_curl", "allocs"));
  b.info("memory.w3.idle", counter_of("memory/w3_scan/plugin", "idle_MiB"), "MiB");
  b.info("memory.w3.peak", counter_of("memory/w3_scan/plugin", "peak_MiB"), "MiB");
  b.info("memory.w3.answer", counter_of("memory/w3_scan/plugin", "answer_MiB"), "MiB");
  b.info("memory.w3.result", counter_of("memory/w3_scan/plugin", "result_MiB"), "MiB");
  for (const std::string w : {"w2", "w3", "w4"}) {
    const std::string read = "read/" + w + "/";
    const std::string floor = "floor/" + w + "/value_copy";
    b.info("floor." + w + ".value_copy_over_rapidjson_read", speed(floor, read + "rapidjson"));
    b.info("floor." + w + ".tree_bytes_over_text", counter_of(floor, "x_text"));
    b.info("write." + w + ".vs_nlohmann", speed("write/" + w + "/nlohmann", "write/" + w + "/ours"));
  }
  for (int t : {1, 2, 4, 8}) {
    for (const std::string contender : {"plugin", "raw_curl"}) {
      b.info("threads.count.t" + std::to_string(t) + "." + contender + "_requests_per_s",
             [=](const Sample& s) { return 1.0 / s.seconds("threads/count/" + contender, t); });
    }
  }
  for (const char* name : {"execute/count/plugin", "execute/count/raw_curl", "execute/w2_search/plugin",
                           "execute/w2_search/raw_curl", "execute/w3_scan/plugin", "execute/w3_scan/raw_curl"}) {
    b.info(std::string("server_cpu_share.") + name, counter_of(name, "srv_cpu"));
  }
  for (const char* name : {"threads/count/plugin", "threads/count/raw_curl"}) {
    for (int t : {1, 2, 4, 8}) {
      b.info(std::string("server_cpu_share.") + name + "/threads:" + std::to_string(t),
             counter_of(name, "srv_cpu", t));
    }
  }
  // The real server is a process of its own: its CPU time over the bench's.
  for (const char* name :
       {"realserver/count/plugin", "realserver/count/raw_curl", "realserver/w2_search/plugin",
        "realserver/w2_search/raw_curl", "realserver/w3_scan/plugin", "realserver/w3_scan/raw_curl",
        "realserver/w3_scroll/plugin", "realserver/w3_scroll/raw_curl", "realserver/upsert_bulk/plugin",
        "realserver/upsert_bulk/raw_curl"}) {
    b.info(std::string("server_cpu_over_client_cpu.") + name, counter_of(name, "srv_cpu"));
  }
  return b.take();
}

void print_summary(const Figures& figures, std::FILE* out) {
  std::fprintf(out, "\nSummary (cores %d); each ratio is measured in this run", figures.cores);
  if (figures.repetitions > 1) {
    std::fprintf(out, "; spread: lowest / median / highest of the ratio over the %d repetitions",
                 figures.repetitions);
  }
  std::fprintf(out, "\n");
  for (const RatioFigure& r : figures.ratios) {
    const std::string value = std::isfinite(r.value) ? text(r.value, "%.2f") : "n/a";
    std::string line = "ratio " + r.name + " " + value + " (target " + r.op + " " + text(r.target, "%g") + ")";
    if (r.spread.count > 1) {
      line += " spread " + text(r.spread.low, "%.2f") + " / " + text(r.spread.median, "%.2f") + " / " +
              text(r.spread.high, "%.2f");
    }
    std::fprintf(out, "%s\n", line.c_str());
  }
  for (const std::string& note : figures.notes) std::fprintf(out, "info %s\n", note.c_str());
  for (const InfoFigure& i : figures.info) {
    const std::string unit = i.unit.empty() ? "" : " " + i.unit;
    const std::string value = std::isfinite(i.value) ? text(i.value, "%.3g") + unit : "n/a";
    std::fprintf(out, "info %s %s\n", i.name.c_str(), value.c_str());
  }
}

}  // namespace msp::bench
