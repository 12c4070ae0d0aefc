// What the benchmark files share: the workload texts, the end-to-end
// endpoints, and the registration of each group of benchmarks.
//
// Benchmark names are "<group>/<workload>/<contender>", for example
// "read/w3/rapidjson", "execute/count/plugin" or "realserver/count/raw_curl";
// the summary finds runs by these names. Everything here is set up once in
// main before any benchmark runs and torn down after the last one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench_server.h"
#include "boundary/search_plugin.h"

namespace msp::bench {

struct Texts {
  std::string w1;  // count answer
  std::string w2;  // 100-hit search answer
  std::string w3;  // 10,000-hit scan answer
  std::string w4;  // grouped aggregate answer
  std::string w5;  // upsert request with a deep filter
};

// One server with a plugin handle pointed at it: a canned answer behind a
// bench server of its own, or a table of the real Manticore server.
struct Endpoint {
  std::string name;     // "count", "w2_search", "w3_scan"
  std::string request;  // the host's request text
  std::unique_ptr<BenchServer> server;  // null for the real server
  SearchPluginHandle* handle = nullptr;
  std::string body;        // the body the plugin posts, which the raw client posts too
  std::string search_url;  // where the raw client posts: server url + "/search" (or "/bulk")
  std::string content_type = "application/json";  // of the raw client's body
  // CPU seconds the server has used so far, for the "srv_cpu" counter.
  std::function<double()> server_cpu;
};

// The pace of the paced endpoints: the W3 scan answer (about 18 MB) over
// 300 ms and the W2 search answer (about 182 KB) over 5 ms, the times a real
// Manticore server takes to deliver them; in pieces of 16 KiB, libcurl's
// largest write-callback piece (how a real server cuts its writes is not
// recorded, so the piece size is a choice, not a measurement).
inline constexpr Pace kScanPace{16 * 1024, 0.300};
inline constexpr Pace kSearchPace{16 * 1024, 0.005};

void register_json_benchmarks(const Texts& texts);
void register_execute_benchmarks(std::vector<Endpoint>& endpoints);
// "paced/<name>/plugin" and "paced/<name>/raw_curl" for each endpoint (whose
// servers send their answers at a pace).
void register_paced_benchmarks(std::vector<Endpoint>& endpoints);
// "realserver/<name>/plugin" and "realserver/<name>/raw_curl" for each endpoint.
void register_realserver_benchmarks(std::vector<Endpoint>& endpoints);
// "bulk/upsert_10k/plugin" and "scroll/page<K>/plugin" with their own bench
// servers and handles (scale_benchmarks.cpp); drop_scale_benchmarks releases them.
void register_scale_benchmarks();
void drop_scale_benchmarks();
// Closes the raw clients' connections (before their servers stop).
void close_raw_clients();

}  // namespace msp::bench
