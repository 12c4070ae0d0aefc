#include "summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>
#include <tuple>

namespace msp::bench {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string key(const std::string& name, int threads) { return name + "|" + std::to_string(threads); }

void ratio(std::FILE* out, const std::string& name, double value, const char* op, double target) {
  if (std::isfinite(value)) {
    std::fprintf(out, "ratio %s %.2f (target %s %g)\n", name.c_str(), value, op, target);
  } else {
    std::fprintf(out, "ratio %s n/a (target %s %g)\n", name.c_str(), op, target);
  }
}

// Figures without a target, printed after all ratio lines.
class Notes {
 public:
  void add(const std::string& name, double value, const char* unit = "") {
    char buf[64];
    if (std::isfinite(value)) {
      std::snprintf(buf, sizeof buf, "%.3g%s", value, unit);
    } else {
      std::snprintf(buf, sizeof buf, "n/a");
    }
    lines_.push_back("info " + name + " " + buf);
  }
  void text(const std::string& line) { lines_.push_back("info " + line); }
  void print(std::FILE* out) const {
    for (const std::string& line : lines_) std::fprintf(out, "%s\n", line.c_str());
  }

 private:
  std::vector<std::string> lines_;
};

}  // namespace

void Collector::ReportRuns(const std::vector<Run>& runs) {
  for (const Run& r : runs) {
    if (r.error_occurred) continue;
    // With repetitions, the median stands for the benchmark.
    const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
    if (r.run_type != Run::RT_Iteration && !median) continue;
    const std::string k = key(r.run_name.function_name, static_cast<int>(r.threads));
    auto it = runs_.find(k);
    if (it == runs_.end() || median) runs_.insert_or_assign(k, r);
  }
  ConsoleReporter::ReportRuns(runs);
}

const benchmark::BenchmarkReporter::Run* Collector::find(const std::string& name, int threads) const {
  auto it = runs_.find(key(name, threads));
  return it == runs_.end() ? nullptr : &it->second;
}

double Collector::seconds(const std::string& name, int threads) const {
  const Run* r = find(name, threads);
  if (r == nullptr) return kNaN;
  // Every benchmark of this suite reports in microseconds.
  return r->GetAdjustedRealTime() * 1e-6;
}

double Collector::counter(const std::string& name, const std::string& counter, int threads) const {
  const Run* r = find(name, threads);
  if (r == nullptr) return kNaN;
  auto it = r->counters.find(counter);
  return it == r->counters.end() ? kNaN : it->second.value;
}

void print_summary(const Collector& runs, std::FILE* out, const std::string& skipped) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::fprintf(out, "\nSummary (cores %d); each ratio is measured in this run\n", cores);
  Notes notes;

  // 1. Reading: how many times faster than the baseline (its time over ours).
  for (const char* w : {"w2", "w3", "w4"}) {
    const std::string base = std::string("read/") + w + "/";
    const double ours = runs.seconds(base + "ours");
    ratio(out, std::string("read.") + w + ".vs_rapidjson", runs.seconds(base + "rapidjson") / ours, ">=", 1.5);
    ratio(out, std::string("read.") + w + ".vs_nlohmann", runs.seconds(base + "nlohmann") / ours, ">=", 4.0);
  }
  // 2. Writing.
  for (const char* w : {"w2", "w3", "w4"}) {
    const std::string base = std::string("write/") + w + "/";
    ratio(out, std::string("write.") + w + ".vs_rapidjson",
          runs.seconds(base + "rapidjson") / runs.seconds(base + "ours"), ">=", 1.5);
  }
  // 3. Decoding the W5 request.
  ratio(out, "decode.w5.vs_rapidjson", runs.seconds("decode/w5/rapidjson") / runs.seconds("decode/w5/ours"), ">=", 1.0);
  // 4. End to end: count as a speed ratio over raw libcurl; for W2 and W3 the
  // time the plugin adds over raw libcurl, in units of RapidJSON parse + write.
  ratio(out, "execute.count.vs_raw", runs.seconds("execute/count/raw_curl") / runs.seconds("execute/count/plugin"),
        ">=", 0.95);
  for (const auto& [w, name] : {std::pair{"w2", "w2_search"}, std::pair{"w3", "w3_scan"}}) {
    const double added = runs.seconds(std::string("execute/") + name + "/plugin") -
                         runs.seconds(std::string("execute/") + name + "/raw_curl");
    const double rapid =
        runs.seconds(std::string("read/") + w + "/rapidjson") + runs.seconds(std::string("write/") + w + "/rapidjson");
    ratio(out, std::string("execute.") + w + ".added_vs_rapidjson_parse_write", added / rapid, "<=", 0.8);
    notes.add(std::string("execute.") + w + ".added_over_raw", added * 1e6, " us");
    notes.add(std::string("execute.") + w + ".rapidjson_parse_plus_write", rapid * 1e6, " us");
  }
  // 5. Threads: scaling efficiency at min(8, cores) threads, and the plugin's
  // throughput over raw libcurl's at every thread count.
  const int top = std::min(8, cores);
  int scaled = 1;
  for (int t : {1, 2, 4, 8}) {
    if (t <= top) scaled = t;
  }
  const double one = runs.seconds("threads/count/plugin", 1);
  ratio(out, "threads.count.scaling_" + std::to_string(scaled),
        one / (runs.seconds("threads/count/plugin", scaled) * scaled), ">=", 0.85);
  for (int t : {1, 2, 4, 8}) {
    ratio(out, "threads.count.t" + std::to_string(t) + ".vs_raw",
          runs.seconds("threads/count/raw_curl", t) / runs.seconds("threads/count/plugin", t), ">=", 0.9);
  }
  // 6. Memory.
  ratio(out, "memory.w3.peak_over_answer", runs.counter("memory/w3_scan/plugin", "x_answer"), "<=", 5.0);
  ratio(out, "alloc.w2_search.allocations_per_request", runs.counter("execute/w2_search/plugin", "allocs"), "<=", 300);
  // 7. Against a real Manticore server: raw libcurl time over plugin time.
  if (!skipped.empty()) notes.text(skipped);
  for (const auto& [summary, name, target] :
       {std::tuple{"count", "count", 0.95}, std::tuple{"search", "w2_search", 0.8},
        std::tuple{"scan", "w3_scan", 0.8}}) {
    const std::string base = std::string("realserver/") + name + "/";
    const double plugin = runs.seconds(base + "plugin");
    const double raw = runs.seconds(base + "raw_curl");
    ratio(out, std::string("realserver.") + summary + ".vs_raw", raw / plugin, ">=", target);
    notes.add(std::string("realserver.") + summary + ".added_over_raw", (plugin - raw) * 1e6, " us");
  }

  // Figures without a target.
  for (const char* name : {"count", "w2_search"}) {
    const std::string plugin = std::string("execute/") + name + "/plugin";
    const std::string raw = std::string("execute/") + name + "/raw_curl";
    notes.add(std::string("alloc.") + name + ".bytes_per_request", runs.counter(plugin, "alloc_bytes"), " B");
    notes.add(std::string("alloc.") + name + ".allocations_per_request", runs.counter(plugin, "allocs"));
    notes.add(std::string("alloc.") + name + ".raw_curl_bytes_per_request", runs.counter(raw, "alloc_bytes"), " B");
  }
  notes.add("memory.w3.idle", runs.counter("memory/w3_scan/plugin", "idle_MiB"), " MiB");
  notes.add("memory.w3.peak", runs.counter("memory/w3_scan/plugin", "peak_MiB"), " MiB");
  notes.add("memory.w3.answer", runs.counter("memory/w3_scan/plugin", "answer_MiB"), " MiB");
  for (const char* w : {"w2", "w3", "w4"}) {
    const std::string read = std::string("read/") + w + "/";
    const std::string floor = std::string("floor/") + w + "/value_copy";
    notes.add(std::string("floor.") + w + ".value_copy_over_rapidjson_read",
              runs.seconds(floor) / runs.seconds(read + "rapidjson"));
    notes.add(std::string("floor.") + w + ".tree_bytes_over_text", runs.counter(floor, "x_text"));
    notes.add(std::string("read.") + w + ".vs_simdjson", runs.seconds(read + "simdjson") / runs.seconds(read + "ours"));
    notes.add(std::string("write.") + w + ".vs_nlohmann", runs.seconds(std::string("write/") + w + "/nlohmann") /
                                                              runs.seconds(std::string("write/") + w + "/ours"));
  }
  for (int t : {1, 2, 4, 8}) {
    notes.add("threads.count.t" + std::to_string(t) + ".plugin_requests_per_s",
              1.0 / runs.seconds("threads/count/plugin", t));
    notes.add("threads.count.t" + std::to_string(t) + ".raw_curl_requests_per_s",
              1.0 / runs.seconds("threads/count/raw_curl", t));
  }
  for (const char* name : {"execute/count/plugin", "execute/count/raw_curl", "execute/w2_search/plugin",
                           "execute/w2_search/raw_curl", "execute/w3_scan/plugin", "execute/w3_scan/raw_curl"}) {
    notes.add(std::string("server_cpu_share.") + name, runs.counter(name, "srv_cpu"));
  }
  for (const char* name : {"threads/count/plugin", "threads/count/raw_curl"}) {
    for (int t : {1, 2, 4, 8}) {
      notes.add(std::string("server_cpu_share.") + name + "/threads:" + std::to_string(t),
                runs.counter(name, "srv_cpu", t));
    }
  }
  // The real server is a process of its own: its CPU time over the bench's.
  for (const char* name :
       {"realserver/count/plugin", "realserver/count/raw_curl", "realserver/w2_search/plugin",
        "realserver/w2_search/raw_curl", "realserver/w3_scan/plugin", "realserver/w3_scan/raw_curl"}) {
    notes.add(std::string("server_cpu_over_client_cpu.") + name, runs.counter(name, "srv_cpu"));
  }
  notes.print(out);
}

}  // namespace msp::bench
