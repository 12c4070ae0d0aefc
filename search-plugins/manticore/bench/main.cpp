// manticore_bench: the plugin's cost against the strongest baselines, side by
// side in one run, followed by the summary of targets.
//
//   manticore_bench [--figures_dir=DIR] [Google Benchmark flags]
//       DIR: where the summary's figures go as bench-figures.json and
//       bench-chart.svg (nothing is written without it; the last one given wins)
//   manticore_bench --memory-child <url> <request>   (used by the memory benchmark)
//   manticore_bench --instructions-child <workload> <contender>   (run under callgrind
//       for the instructions per request)

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench.h"
#include "chart.h"
#include "figures_json.h"
#include "filter.h"
#include "instructions.h"
#include "memory_probe.h"
#include "plugin.h"
#include "real_server.h"
#include "summary.h"
#include "workloads.h"

namespace msp::bench {

namespace {

Endpoint make_endpoint(std::string name, const std::string& answer, std::string request, Pace pace = {}) {
  Endpoint e;
  e.name = std::move(name);
  e.request = std::move(request);
  e.server = std::make_unique<BenchServer>(answer, pace);
  e.search_url = e.server->url() + "/search";
  e.server_cpu = [server = e.server.get()] { return server->cpu_seconds(); };
  e.handle = plugin().open(e.server->url());
  // One request proves the path works and shows which body the plugin sends.
  const std::string response = plugin().run(e.handle, e.request.c_str());
  if (response.rfind("{\"status\":\"ok\"", 0) != 0) {
    std::fprintf(stderr, "bench: %s request failed: %.300s\n", e.name.c_str(), response.c_str());
    std::exit(1);
  }
  e.body = e.server->first_body();
  return e;
}

// Colour as Google Benchmark's own console output would have it.
bool want_color(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--benchmark_color=false" || a == "--benchmark_color=no") return false;
    if (a == "--benchmark_color=true" || a == "--benchmark_color=yes") return true;
  }
  return isatty(STDOUT_FILENO) != 0;
}

// Takes --figures_dir=DIR out of the arguments (Google Benchmark refuses
// flags it does not know) and gives DIR, or "" without one.
std::string take_figures_dir(int& argc, char** argv) {
  constexpr std::string_view kFlag = "--figures_dir=";
  std::string dir;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with(kFlag)) {
      dir = a.substr(kFlag.size());
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return dir;
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (out) return true;
  std::fprintf(stderr, "bench: cannot write %s\n", path.c_str());
  return false;
}

int run(int argc, char** argv) {
  const std::string figures_dir = take_figures_dir(argc, argv);
  const bool color = want_color(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  curl_global_init(CURL_GLOBAL_ALL);

#ifndef NDEBUG
  std::fprintf(stderr, "bench: built without NDEBUG (not Release); the figures are not representative\n");
#endif
  Texts texts{count_answer(), hits_answer(100), hits_answer(10'000), aggregate_answer(20, 50), upsert_request(100, 40)};
  std::fprintf(stderr, "workloads: W1 %zu B, W2 %zu B, W3 %zu B, W4 %zu B, W5 %zu B\n", texts.w1.size(),
               texts.w2.size(), texts.w3.size(), texts.w4.size(), texts.w5.size());

  std::vector<Endpoint> endpoints;
  endpoints.push_back(make_endpoint("count", texts.w1, count_request()));
  endpoints.push_back(make_endpoint("w2_search", texts.w2, search_request(100)));
  endpoints.push_back(make_endpoint("w3_scan", texts.w3, scan_request(10'000)));

  std::vector<Endpoint> paced;
  paced.push_back(make_endpoint("w2_search", texts.w2, search_request(100), kSearchPace));
  paced.push_back(make_endpoint("w3_scan", texts.w3, scan_request(10'000), kScanPace));

  register_json_benchmarks(texts);
  register_execute_benchmarks(endpoints);
  register_paced_benchmarks(paced);
  register_scale_benchmarks();

  // Against a real server when a searchd binary is found (and the filter
  // selects any of those benchmarks); stopped before returning.
  std::unique_ptr<RealServer> real;
  std::string real_skipped;
  if (RealServer::selected()) {
    if (const std::optional<std::string> missing = RealServer::missing()) {
      real_skipped = "realserver skipped (" + *missing + ")";
    } else {
      real = RealServer::start();
      register_realserver_benchmarks(real->endpoints());
    }
  }

  Collector collector(color);
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::fflush(stdout);
  // Instructions per request, after the timed runs (the counted children
  // load the machine), when the filter selects them.
  std::vector<InstructionFigure> instructions;
  if (filter_selects(instruction_names())) {
    const char* jobs = std::getenv("JOBS");
    if (!figures_dir.empty()) {
      std::fprintf(stderr, "instructions: counting under callgrind (files in %s)\n", figures_dir.c_str());
    }
    instructions = measure_instructions(figures_dir, jobs != nullptr ? std::max(1, std::atoi(jobs)) : 6);
  }
  const Figures figures = summarize(collector, real_skipped, instructions);
  print_summary(figures, stdout);
  std::fflush(stdout);
  benchmark::Shutdown();
  int status = 0;
  if (!figures_dir.empty()) {
    const std::string json = figures_dir + "/bench-figures.json";
    const std::string svg = figures_dir + "/bench-chart.svg";
    if (write_file(json, figures_json(figures, collector)) && write_file(svg, figures_chart(figures))) {
      std::fprintf(stderr, "figures: %s, chart: %s\n", json.c_str(), svg.c_str());
    } else {
      status = 1;
    }
  }

  real.reset();
  for (Endpoint& e : endpoints) plugin().drop(e.handle);
  for (Endpoint& e : paced) plugin().drop(e.handle);
  drop_scale_benchmarks();
  return status;
}

}  // namespace

}  // namespace msp::bench

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--memory-child") == 0) {
    return msp::bench::memory_child_main(argv[2], argv[3]);
  }
  if (argc == 4 && std::strcmp(argv[1], "--instructions-child") == 0) {
    return msp::bench::instructions_child_main(argv[2], argv[3]);
  }
  return msp::bench::run(argc, argv);
}
