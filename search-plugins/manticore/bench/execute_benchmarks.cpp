// End to end: search_plugin_execute through the loaded library against the
// bench servers, next to a raw libcurl POST of the same body receiving the
// same answer (the transport floor); the same pairs against servers that send
// the answer at a real server's pace; the same at 1, 2, 4 and 8 threads on one
// handle; the peak memory of a W3 scan in a process of its own; and the same
// plugin / raw libcurl pairs against a real Manticore server.
//
// Every network benchmark reports "srv_cpu", the server's CPU time over the
// bench process's CPU time during the run (for the bench server, its share of
// the process, so a reader can see that it is not what is measured; for the
// real server, a separate process, its CPU per unit of client CPU), and the
// calling thread's heap traffic per request ("allocs", "alloc_bytes"; the
// plugin does all its work on that thread).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "alloc_count.h"
#include "bench.h"
#include "memory_probe.h"
#include "plugin.h"
#include "raw_client.h"

namespace msp::bench {

namespace {

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Server CPU share and the calling thread's allocations over one run; only
// thread 0 reports (counters of all threads are summed).
class RunMeter {
 public:
  RunMeter(benchmark::State& state, const std::function<double()>& server)
      : state_(state), server_(server), reports_(state.thread_index() == 0) {
    if (reports_) {
      server_cpu_ = server_();
      process_cpu_ = process_cpu_seconds();
    }
    allocs_ = thread_allocs();
  }
  void finish() {
    if (!reports_) return;
    const AllocCounts allocs = thread_allocs();
    const double server = server_() - server_cpu_;
    const double process = process_cpu_seconds() - process_cpu_;
    const double n = static_cast<double>(std::max<benchmark::IterationCount>(1, state_.iterations()));
    state_.counters["srv_cpu"] = process > 0 ? server / process : 0.0;
    if (state_.threads() == 1) {
      state_.counters["allocs"] = static_cast<double>(allocs.calls - allocs_.calls) / n;
      state_.counters["alloc_bytes"] = static_cast<double>(allocs.bytes - allocs_.bytes) / n;
    }
  }

 private:
  benchmark::State& state_;
  const std::function<double()>& server_;
  bool reports_;
  double server_cpu_ = 0;
  double process_cpu_ = 0;
  AllocCounts allocs_;
};

void execute_plugin(benchmark::State& state, Endpoint* e) {
  const Plugin& p = plugin();
  RunMeter meter(state, e->server_cpu);
  for (auto _ : state) {
    char* response = p.execute(e->handle, e->request.c_str());
    benchmark::DoNotOptimize(response);
    p.free_string(response);
  }
  meter.finish();
}

// One raw client per endpoint and thread index, kept across runs so that its
// connection stays open like the plugin handle's.
struct RawClients {
  std::mutex mu;
  std::map<std::pair<Endpoint*, int>, std::unique_ptr<RawClient>> clients;
};

RawClients& raw_clients() {
  static RawClients c;
  return c;
}

RawClient& raw_client(Endpoint* e, int thread) {
  RawClients& all = raw_clients();
  std::lock_guard<std::mutex> lock(all.mu);
  auto& c = all.clients[{e, thread}];
  if (!c) c = std::make_unique<RawClient>(e->search_url, e->content_type);
  return *c;
}

void execute_raw(benchmark::State& state, Endpoint* e) {
  RawClient& client = raw_client(e, state.thread_index());
  RunMeter meter(state, e->server_cpu);
  for (auto _ : state) {
    if (!client.post(e->body)) {
      state.SkipWithError("raw POST failed");
      break;
    }
  }
  meter.finish();
}

void memory_plugin(benchmark::State& state, Endpoint* e) {
  MemoryReport m;
  for (auto _ : state) m = measure_request_memory(e->server->url(), e->request);
  if (!m.ok) {
    state.SkipWithError(m.error.c_str());
    return;
  }
  constexpr double kMiB = 1024.0;
  const double answer = static_cast<double>(e->server->answer_size());
  state.counters["idle_MiB"] = m.idle_kib / kMiB;
  state.counters["peak_MiB"] = m.peak_kib / kMiB;
  state.counters["answer_MiB"] = answer / (kMiB * kMiB);
  state.counters["x_answer"] = (m.peak_kib - m.idle_kib) * 1024.0 / answer;
  // What the request held at its peak beyond the result text it hands over
  // (the peak is read once the response is freed, so it spans the time the
  // whole response was held).
  state.counters["result_MiB"] = static_cast<double>(m.response_bytes) / (kMiB * kMiB);
  state.counters["beyond_result_x_answer"] =
      ((m.peak_kib - m.idle_kib) * 1024.0 - static_cast<double>(m.response_bytes)) / answer;
  state.counters["peak_reset"] = m.peak_reset ? 1 : 0;
}

using EndpointBench = void (*)(benchmark::State&, Endpoint*);

benchmark::internal::Benchmark* add(const std::string& name, EndpointBench fn, Endpoint* e) {
  return benchmark::RegisterBenchmark(name.c_str(), fn, e)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_execute_benchmarks(std::vector<Endpoint>& endpoints) {
  for (Endpoint& e : endpoints) {
    add("execute/" + e.name + "/plugin", execute_plugin, &e);
    add("execute/" + e.name + "/raw_curl", execute_raw, &e);
  }
  Endpoint* count = &endpoints.front();
  for (EndpointBench fn : {execute_plugin, execute_raw}) {
    add(fn == execute_plugin ? "threads/count/plugin" : "threads/count/raw_curl", fn, count)
        ->Threads(1)
        ->Threads(2)
        ->Threads(4)
        ->Threads(8);
  }
  add("memory/w3_scan/plugin", memory_plugin, &endpoints.back())->Iterations(1);
}

void register_paced_benchmarks(std::vector<Endpoint>& endpoints) {
  for (Endpoint& e : endpoints) {
    add("paced/" + e.name + "/plugin", execute_plugin, &e);
    add("paced/" + e.name + "/raw_curl", execute_raw, &e);
  }
}

void register_realserver_benchmarks(std::vector<Endpoint>& endpoints) {
  for (Endpoint& e : endpoints) {
    add("realserver/" + e.name + "/plugin", execute_plugin, &e);
    add("realserver/" + e.name + "/raw_curl", execute_raw, &e);
  }
}

void close_raw_clients() {
  RawClients& all = raw_clients();
  std::lock_guard<std::mutex> lock(all.mu);
  all.clients.clear();
}

}  // namespace msp::bench
