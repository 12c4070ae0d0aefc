#include "real_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "filter.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"
#include "plugin.h"
#include "raw_client.h"
#include "support/manticore_server.h"
#include "workloads.h"

namespace msp::bench {

namespace {

constexpr std::size_t kDocuments = 10'000;
constexpr std::size_t kBatch = 500;
static_assert(kDocuments % kBatch == 0, "every upsert writes a full batch");
constexpr const char* kFirstId = "5764607523034234880";  // the first hit id of the workloads
// The bulk upsert: the first documents written again, in one "/bulk" body.
constexpr std::size_t kBulkDocuments = 1'000;
constexpr const char* kBulkMembers = R"(,"upsert_bulk":true)";
constexpr const char* kBulkName = "upsert_bulk";

struct Request {
  const char* name;
  const char* request;
  const char* body;       // the body the plugin is expected to send for it
  std::size_t documents;  // documents the answer must hold
  const char* config = "";  // configuration members of its handle beyond the url
};

constexpr Request kRequests[] = {
    {"count", R"({"operation":"count","dataset":"resources"})",
     R"({"index":"resources","limit":0,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})", 0},
    {"w2_search", R"({"operation":"search","dataset":"resources","query":{"limit":100}})",
     R"({"index":"resources","limit":100,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})", 100},
    {"w3_scan", R"({"operation":"scan","dataset":"resources","query":{"limit":10000}})",
     R"({"index":"resources","limit":10000,"max_matches":10000,"offset":0,"query":{"match_all":{}},"sort":[{"id":"asc"}]})",
     10'000},
    // The same scan by the server's scroll: its first page, which asks for a token.
    {"w3_scroll", R"({"operation":"scan","dataset":"resources","query":{"limit":10000}})",
     R"({"index":"resources","limit":10000,"max_matches":10000,"offset":0,"options":{"scroll":true},"query":{"match_all":{}},"sort":[{"id":"asc"}]})",
     10'000, R"(,"scan_cursor":"scroll")"},
};

[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "bench: realserver: %s\n", what.c_str());
  std::exit(1);  // the fixture stops the server at exit
}

// User plus system CPU seconds of a process, all its threads (clock ticks).
double process_cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(in, text);
  const std::size_t paren = text.rfind(')');
  if (paren == std::string::npos || paren + 2 > text.size()) return 0.0;
  std::istringstream fields(text.substr(paren + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) fields >> skipped;  // state ... cmajflt
  unsigned long long user = 0, system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string shortened(const std::string& text) { return text.size() <= 400 ? text : text.substr(0, 400) + "..."; }

// The document of an ok response envelope, its root the envelope's `data`;
// ends the program otherwise.
json::Document ok_data(const std::string& what, const std::string& response) {
  auto parsed = json::parse(response);
  const json::Value* status = parsed ? parsed->root().find("status") : nullptr;
  if (status == nullptr || !status->is_string() || status->as_string() != "ok") {
    give_up(what + " failed: " + shortened(response));
  }
  const json::Value* data = parsed->root().find("data");
  parsed->set_root(data != nullptr ? *data : json::Value());
  return std::move(*parsed);
}

// The body the plugin sends for `request` on a handle configured with
// `config`: a loopback bench server records it.
std::string body_sent(const std::string& request, const std::string& config) {
  BenchServer loopback(count_answer());
  SearchPluginHandle* handle = plugin().open(loopback.url(), config);
  const std::string response = plugin().run(handle, request.c_str());
  plugin().drop(handle);
  if (response.rfind("{\"status\":\"ok\"", 0) != 0)
    give_up(request + " failed on the loopback server: " + shortened(response));
  return loopback.first_body();
}

// Checks the plugin's and the raw client's answers to one request.
void check_answers(const Request& r, const std::string& plugin_response, const std::string& raw_answer) {
  const json::Document parsed = ok_data(r.request, plugin_response);
  const json::Value& data = parsed.root();
  if (r.documents == 0) {
    const json::Value* count = data.find("count");
    if (count == nullptr || !count->is_unsigned() || count->as_unsigned() != kDocuments) {
      give_up(std::string(r.name) + ": expected a count of " + std::to_string(kDocuments) + ", got " +
              shortened(plugin_response));
    }
  } else {
    const json::Value* documents = data.find("documents");
    if (documents == nullptr || !documents->is_array() || documents->as_array().size() != r.documents) {
      give_up(std::string(r.name) + ": expected " + std::to_string(r.documents) + " documents, got " +
              shortened(plugin_response));
    }
    const json::Value* id = documents->as_array().front().find("id");
    if (id == nullptr || !id->is_string() || id->as_string() != kFirstId) {
      give_up(std::string(r.name) + ": the first document is not " + kFirstId + ": " + shortened(plugin_response));
    }
  }
  auto raw = json::parse(raw_answer);
  const json::Value* hits = raw ? raw->root().find("hits") : nullptr;
  const json::Value* list = hits != nullptr ? hits->find("hits") : nullptr;
  const json::Value* total = hits != nullptr ? hits->find("total") : nullptr;
  if (list == nullptr || !list->is_array() || list->as_array().size() != r.documents || total == nullptr ||
      !total->is_unsigned() || total->as_unsigned() != kDocuments) {
    give_up(std::string(r.name) + ": unexpected raw answer: " + shortened(raw_answer));
  }
}

// The bulk upsert's endpoint: the first kBulkDocuments documents with the
// sources they have, so the table's content stays; their answers checked.
Endpoint bulk_endpoint(const msp::testing::ManticoreServer& server, pid_t pid) {
  Endpoint e;
  e.name = kBulkName;
  e.request = resources_upsert_requests(kDocuments, kBulkDocuments).front();
  e.search_url = server.url() + "/bulk";
  e.content_type = "application/x-ndjson";
  e.server_cpu = [pid] { return process_cpu_seconds(pid); };
  e.body = body_sent(e.request, kBulkMembers);
  if (static_cast<std::size_t>(std::count(e.body.begin(), e.body.end(), '\n')) != kBulkDocuments) {
    give_up(std::string(kBulkName) + ": the plugin does not send one body of " + std::to_string(kBulkDocuments) +
            " lines");
  }
  e.handle = plugin().open(server.url(), kBulkMembers);
  const json::Document data = ok_data(kBulkName, plugin().run(e.handle, e.request.c_str()));
  const json::Value* replaced = data.root().find("replaced");
  if (replaced == nullptr || !replaced->is_unsigned() || replaced->as_unsigned() != kBulkDocuments) {
    give_up(std::string(kBulkName) + ": the plugin did not replace " + std::to_string(kBulkDocuments) + " documents");
  }
  RawClient raw(e.search_url, e.content_type);
  if (!raw.post(e.body)) give_up(std::string(kBulkName) + ": raw POST failed: " + shortened(raw.answer()));
  auto answer = json::parse(raw.answer());
  const json::Value* errors = answer ? answer->root().find("errors") : nullptr;
  if (errors == nullptr || !errors->is_bool() || errors->as_bool()) {
    give_up(std::string(kBulkName) + ": unexpected raw answer: " + shortened(raw.answer()));
  }
  return e;
}

}  // namespace

std::optional<std::string> RealServer::missing() {
  if (msp::testing::ManticoreServer::binary()) return std::nullopt;
  return msp::testing::ManticoreServer::missing_reason();
}

bool RealServer::selected() {
  std::vector<std::string> endpoints = {kBulkName};
  for (const Request& r : kRequests) endpoints.push_back(r.name);
  std::vector<std::string> names;
  for (const std::string& endpoint : endpoints) {
    for (const char* contender : {"plugin", "raw_curl"}) names.push_back("realserver/" + endpoint + "/" + contender);
  }
  return filter_selects(names);
}

RealServer::RealServer() : server_(std::make_unique<msp::testing::ManticoreServer>()) {}

RealServer::~RealServer() {
  for (Endpoint& e : endpoints_) plugin().drop(e.handle);
  close_raw_clients();
  server_->stop();
}

std::unique_ptr<RealServer> RealServer::start() {
  using Clock = std::chrono::steady_clock;
  std::unique_ptr<RealServer> real(new RealServer());
  msp::testing::ManticoreServer& server = *real->server_;
  if (const ::testing::AssertionResult started = server.start(); !started) {
    give_up(std::string("cannot start ") + msp::testing::ManticoreServer::binary().value_or("searchd") + ": " +
            started.message());
  }

  // The table and its documents, through the plugin.
  const auto loading = Clock::now();
  SearchPluginHandle* loader = plugin().open(server.url());
  ok_data("ensure_schema", plugin().run(loader, R"({"operation":"ensure_schema","dataset":"resources"})"));
  for (const std::string& batch : resources_upsert_requests(kDocuments, kBatch)) {
    const json::Document data = ok_data("upsert", plugin().run(loader, batch.c_str()));
    const json::Value* replaced = data.root().find("replaced");
    if (replaced == nullptr || !replaced->is_unsigned() || replaced->as_unsigned() != kBatch) {
      give_up("upsert did not replace " + std::to_string(kBatch) + " documents");
    }
  }
  plugin().drop(loader);
  const double written = std::chrono::duration<double>(Clock::now() - loading).count();
  // One disk chunk, so that no merge runs in the background while timing.
  for (const char* statement : {"FLUSH RAMCHUNK resources", "OPTIMIZE TABLE resources OPTION cutoff=1, sync=1"}) {
    const msp::testing::HttpAnswer answer = server.sql(statement);
    if (answer.status != 200)
      give_up(std::string(statement) + ": " + std::to_string(answer.status) + " " + answer.body + answer.error);
  }

  std::string sizes;
  const pid_t pid = server.pid();
  for (const Request& r : kRequests) {
    Endpoint e;
    e.name = r.name;
    e.request = r.request;
    e.search_url = server.url() + "/search";
    e.server_cpu = [pid] { return process_cpu_seconds(pid); };
    e.body = body_sent(e.request, r.config);
    if (e.body != r.body) {
      // Still a fair comparison (the raw client posts what the plugin sends),
      // but not the one this file describes.
      std::fprintf(stderr, "bench: realserver/%s: the plugin sends %s\n  instead of %s\n", r.name, e.body.c_str(),
                   r.body);
    }
    e.handle = plugin().open(server.url(), r.config);
    RawClient raw(e.search_url);
    if (!raw.post(e.body)) give_up(std::string(r.name) + ": raw POST failed: " + shortened(raw.answer()));
    check_answers(r, plugin().run(e.handle, e.request.c_str()), raw.answer());
    sizes += std::string(sizes.empty() ? "" : ", ") + r.name + " " + std::to_string(raw.answer().size()) + " B";
    real->endpoints_.push_back(std::move(e));
  }
  // Last, so that its writes come after the searches have been timed.
  real->endpoints_.push_back(bulk_endpoint(server, pid));
  std::fprintf(stderr,
               "realserver: %s at %s; %zu resources documents written through the plugin in %.1f s "
               "(upserts of %zu); answers: %s\n",
               msp::testing::ManticoreServer::binary().value_or("searchd").c_str(), server.url().c_str(), kDocuments,
               written, kBatch, sizes.c_str());
  return real;
}

}  // namespace msp::bench
