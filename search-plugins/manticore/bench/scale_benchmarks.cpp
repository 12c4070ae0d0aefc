// The loading and full-scan paths at the scale of a large table, against
// bench servers:
//
//   bulk/upsert_10k/plugin    "upsert" of 10,000 "resources" documents on a
//       handle with "upsert_bulk": building and sending its ten /bulk bodies
//       of 1,000 lines, each answered with the server's success answer.
//   scroll/page<K>/plugin     page K (1, 10, 100) of a "scan" by scroll token,
//       pages of 1,000 hits: the cursor is the token the plugin gave after
//       page K - 1 of a walk from the first page; every answer carries a new
//       token. The server keeps nothing between pages (the token is the whole
//       state), so sending page K again is what page K costs.
//
// Set up once at registration (each walk checked page by page), dropped by
// drop_scale_benchmarks.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"
#include "plugin.h"
#include "workloads.h"

namespace msp::bench {

namespace {

constexpr std::size_t kBulkDocuments = 10'000;
constexpr std::size_t kPageHits = 1'000;
constexpr std::size_t kScrollAnswers = 16;  // distinct tokens the scroll server cycles through
constexpr int kDepths[] = {1, 10, 100};

struct Case {
  std::string request;
  SearchPluginHandle* handle = nullptr;
};

struct Scale {
  std::unique_ptr<BenchServer> bulk_server;
  std::unique_ptr<BenchServer> scroll_server;
  SearchPluginHandle* bulk_handle = nullptr;
  SearchPluginHandle* scroll_handle = nullptr;
  Case bulk;
  std::vector<Case> pages;  // one per depth
};

Scale& scale() {
  static Scale s;
  return s;
}

[[noreturn]] void give_up(const std::string& what, const std::string& response) {
  std::fprintf(stderr, "bench: %s: %.300s\n", what.c_str(), response.c_str());
  std::exit(1);
}

// The "data" member of an "ok" response.
json::Document ok_data(const std::string& what, const std::string& response) {
  auto parsed = json::parse(response);
  const json::Value* status = parsed ? parsed->root().find("status") : nullptr;
  if (status == nullptr || !status->is_string() || status->as_string() != "ok") give_up(what, response);
  const json::Value* data = parsed->root().find("data");
  parsed->set_root(data != nullptr ? *data : json::Value());
  return std::move(*parsed);
}

// The cursor after one full scroll page.
std::string next_cursor(const std::string& request, const std::string& response) {
  const json::Document data = ok_data("scroll page", response);
  const json::Value* documents = data.root().find("documents");
  const json::Value* cursor = data.root().find("next_cursor");
  if (documents == nullptr || !documents->is_array() || documents->as_array().size() != kPageHits ||
      cursor == nullptr || !cursor->is_string() || cursor->as_string().empty()) {
    give_up("scroll page of " + request.substr(0, 120) + " is not a full page with a token", response);
  }
  return std::string(cursor->as_string());
}

void execute_case(benchmark::State& state, Case* c) {
  const Plugin& p = plugin();
  for (auto _ : state) {
    char* response = p.execute(c->handle, c->request.c_str());
    benchmark::DoNotOptimize(response);
    p.free_string(response);
  }
}

benchmark::internal::Benchmark* add(const std::string& name, Case* c) {
  return benchmark::RegisterBenchmark(name.c_str(), execute_case, c)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

void register_scale_benchmarks() {
  Scale& s = scale();
  const Plugin& p = plugin();

  s.bulk_server = std::make_unique<BenchServer>(bulk_answer());
  s.bulk_handle = p.open(s.bulk_server->url(), R"(,"upsert_bulk":true)");
  s.bulk = {resources_upsert_requests(kBulkDocuments, kBulkDocuments).front(), s.bulk_handle};
  const std::uint64_t before = s.bulk_server->requests();
  const json::Document written = ok_data("bulk upsert", p.run(s.bulk_handle, s.bulk.request.c_str()));
  const json::Value* replaced = written.root().find("replaced");
  if (replaced == nullptr || !replaced->is_unsigned() || replaced->as_unsigned() != kBulkDocuments ||
      s.bulk_server->requests() - before != kBulkDocuments / 1'000) {
    give_up("bulk upsert did not write 10,000 documents in ten bodies", "");
  }
  add("bulk/upsert_10k/plugin", &s.bulk)->Unit(benchmark::kMillisecond);

  s.scroll_server = std::make_unique<BenchServer>(scroll_answers(kPageHits, kScrollAnswers));
  s.scroll_handle = p.open(s.scroll_server->url(), R"(,"scan_cursor":"scroll")");
  std::string cursor;
  int page = 1;
  for (const int depth : kDepths) {
    for (; page < depth; ++page) {
      const std::string request = scroll_request(kPageHits, cursor);
      cursor = next_cursor(request, p.run(s.scroll_handle, request.c_str()));
    }
    s.pages.push_back({scroll_request(kPageHits, cursor), s.scroll_handle});
    next_cursor(s.pages.back().request, p.run(s.scroll_handle, s.pages.back().request.c_str()));
  }
  for (std::size_t i = 0; i < s.pages.size(); ++i) {
    add("scroll/page" + std::to_string(kDepths[i]) + "/plugin", &s.pages[i]);
  }
}

void drop_scale_benchmarks() {
  Scale& s = scale();
  plugin().drop(s.bulk_handle);
  plugin().drop(s.scroll_handle);
  s.bulk_server.reset();
  s.scroll_server.reset();
}

}  // namespace msp::bench
