// What the benchmark files share: the workload texts, the end-to-end
// endpoints, and the registration of each group of benchmarks.
//
// Benchmark names are "<group>/<workload>/<contender>", for example
// "read/w3/rapidjson" or "execute/count/plugin"; the summary finds runs by
// these names. Everything here is set up once in main before any benchmark
// runs and torn down after the last one.
#pragma once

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

// One canned answer behind its own server, with a plugin handle pointed at it.
struct Endpoint {
  std::string name;     // "count", "w2_search", "w3_scan"
  std::string request;  // the host's request text
  std::unique_ptr<BenchServer> server;
  SearchPluginHandle* handle = nullptr;
  std::string body;        // the body the plugin posted, which the raw client posts too
  std::string search_url;  // server url + "/search"
};

void register_json_benchmarks(const Texts& texts);
void register_execute_benchmarks(std::vector<Endpoint>& endpoints);

}  // namespace msp::bench
