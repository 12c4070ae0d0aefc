// The real-server benchmarks: the plugin and raw libcurl against a Manticore
// Search server that the bench starts itself.
//
// The server is the tests' fixture (msp::testing::ManticoreServer): its own
// `searchd --nodetach` in a fresh temporary folder on free loopback ports,
// stopped when the bench ends and never left behind, however the bench ends.
// The binary is found the same way: $MANTICORE_SEARCHD; without it the
// real-server benchmarks are skipped with the fixture's reason.
//
// At start-up the "resources" table is created through the plugin
// ("ensure_schema") and filled with 10,000 documents ("upsert" in batches of
// 500) whose sources are those of the W3 answer, then compacted into one disk
// chunk. Five endpoints follow, each with a plugin handle of its own:
//
//   count        {"operation":"count","dataset":"resources"}
//   w2_search    {"operation":"search","dataset":"resources","query":{"limit":100}}
//   w3_scan      {"operation":"scan","dataset":"resources","query":{"limit":10000}}
//   w3_scroll    the same scan on a handle with "scan_cursor":"scroll" (the
//                first page of a scroll, which asks for a token)
//   upsert_bulk  "upsert" of the first 1,000 documents as they are, by a
//                handle with "upsert_bulk": one "/bulk" body (NDJSON)
//
// The body the raw client posts is the one the plugin sends for that request:
// captured once from the plugin through a loopback bench server (the body
// depends on the request only), and compared with the body this file expects
// (a difference is reported on stderr; the bulk body is checked to hold its
// 1,000 lines). The answers of both contenders are checked before anything
// is timed. Any failure once a binary is found ends the program.
//
// Start and destroy from the main thread (the server is tied to the thread
// that started it).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench.h"

namespace msp::testing {
class ManticoreServer;
}

namespace msp::bench {

class RealServer {
 public:
  // Why the real-server benchmarks cannot run and how to enable them, or
  // nullopt when a server binary is found.
  static std::optional<std::string> missing();
  // Whether the benchmark filter (--benchmark_filter) selects any of them.
  static bool selected();
  // Starts the server, writes the documents and prepares the endpoints.
  static std::unique_ptr<RealServer> start();

  // Drops the handles, closes the raw clients and stops the server.
  ~RealServer();
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  std::vector<Endpoint>& endpoints() { return endpoints_; }

 private:
  RealServer();

  std::unique_ptr<msp::testing::ManticoreServer> server_;
  std::vector<Endpoint> endpoints_;
};

}  // namespace msp::bench
