// The server failing under the plugin: killed in the middle of an upsert,
// stopped, restarted between two requests of kept connections. Every failure
// comes back as the transport's text, what the server acknowledged is still
// there after a restart, and the same handle works again without being made
// anew.
#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/own_server.h"
#include "json/writer.h"

namespace msp::e2e::own {
namespace {

using msp::testing::ManticoreServer;

class Faults : public OwnServer {
 protected:
  Value get(std::uint64_t id) const { return request("get", kTable, {{"id", text(std::to_string(id))}}); }
  Value upsert(Value documents) const { return request("upsert", kTable, {{"documents", documents}}); }
  // Every document the server holds, in id order.
  Value all_documents(std::uint64_t limit) const {
    return plugin().ok(request("search", kTable, {{"query", object({{"limit", Value(limit)}})}}));
  }
};

enum class Ending { kStop, kKill };
const char* name_of(Ending ending) { return ending == Ending::kStop ? "SIGTERM" : "SIGKILL"; }

void end(ManticoreServer& server, Ending ending) {
  if (ending == Ending::kStop) {
    server.stop();
  } else {
    server.kill();
  }
}

// 500 documents in one upsert; the server is killed from another thread once
// it holds 100 of them. Afterwards it holds exactly the first k documents of
// the list (k at least the 100 it was seen holding): everything the plugin
// sent before the failing request, perhaps that one, nothing after it.
TEST_F(Faults, KillDuringAnUpsertKeepsAPrefixOfItsDocuments) {
  constexpr std::uint64_t kDocuments = 500;
  constexpr std::uint64_t kKillAt = 100;
  const pid_t pid = server_.pid();
  std::atomic<bool> upsert_done{false};
  std::uint64_t seen = 0;  // written by the killer, read after join
  bool killed = false;
  std::thread killer([&] {
    while (!upsert_done.load()) {
      const auto held = sql_count(server_, kTable);
      if (held && *held >= kKillAt) {
        seen = *held;
        killed = ::kill(pid, SIGKILL) == 0;
        return;
      }
    }
  });
  const Value answer = plugin().envelope(upsert(impression_documents(1, kDocuments)));
  upsert_done = true;
  killer.join();
  ASSERT_TRUE(killed) << "the upsert ended before the server held " << kKillAt
                      << " documents: " << json::to_string(answer);

  // Killed while the plugin waited for an answer (or, rarely, while it read one).
  EXPECT_EQ(at(answer, {"status"}), Value("error")) << json::to_string(answer);
  const Value error = at(answer, {"error"});
  EXPECT_TRUE(error == text(sending_error(server_, "/replace")) || error == Value("error decoding response body"))
      << json::to_string(error);
  EXPECT_EQ(at(answer, {"data"}), Value()) << json::to_string(answer);
  RecordProperty("error", error.is_string() ? std::string(error.as_string()) : json::to_string(error));

  server_.kill();  // collects the process
  ASSERT_TRUE(server_.start());

  // The same handle, after the restart.
  const std::uint64_t held = count(plugin(), kTable);
  EXPECT_GE(held, seen) << "documents the server had acknowledged were lost by the kill";
  EXPECT_LT(held, kDocuments + 1);
  EXPECT_EQ(sql_count(server_, kTable), held);
  RecordProperty("seen_before_kill", static_cast<int>(seen));
  RecordProperty("held_after_restart", static_cast<int>(held));
  const Value page = all_documents(kDocuments);
  EXPECT_EQ(ids_of(page), decimal_range(1, held)) << "not a prefix of the upserted list";
  const Value documents = at(page, {"documents"});
  ASSERT_TRUE(documents.is_array());
  for (const Value& d : documents.as_array()) {
    const std::uint64_t id = std::stoull(std::string(at(d, {"id"}).as_string()));
    EXPECT_EQ(at(d, {"source"}), impression(id)) << "document " << id;
  }

  // The whole list again, through the same handle.
  EXPECT_EQ(plugin().ok(upsert(impression_documents(1, kDocuments, 1))), object({{"replaced", kDocuments}}));
  EXPECT_EQ(count(plugin(), kTable), kDocuments);
  EXPECT_EQ(at(plugin().ok(get(kDocuments)), {"source"}), impression(kDocuments, 1));
}

// With the server gone, every operation fails at once with the connection
// failure text naming its endpoint; once it is back, the same handle works.
TEST_F(Faults, EndedServerFailsEveryOperationWithTheConnectionText) {
  const Value id_filter = object({{"filter", condition("id", "eq", 1)}});
  const struct Case {
    const char* name;
    Value request;
    const char* path;
  } cases[] = {
      {"ping", request("ping", ""), "/sql?mode=raw"},
      {"ensure_schema", request("ensure_schema", kTable), "/sql?mode=raw"},
      {"upsert", upsert(array({impression_document(2)})), "/replace"},
      {"patch by id", request("patch", kTable, {{"id", "1"}, {"patch", object({{"rank", 7}})}}), "/update"},
      {"patch by query", request("patch", kTable, {{"query", id_filter}, {"patch", object({{"rank", 8}})}}), "/update"},
      {"get", get(1), "/search"},
      {"search", request("search", kTable, {{"query", id_filter}}), "/search"},
      {"scan", request("scan", kTable, {{"query", id_filter}}), "/search"},
      {"count", request("count", kTable, {{"query", id_filter}}), "/search"},
      {"aggregate",
       request("aggregate", kTable,
               {{"query", object({{"aggregations",
                                   array({object({{"name", "r"}, {"operation", "sum"}, {"field", "rank"}})})}})}}),
       "/search"},
      {"delete", request("delete", kTable, {{"id", "2"}}), "/delete"},
      {"delete_by_query",
       request("delete_by_query", kTable, {{"query", object({{"filter", condition("id", "eq", 2)}})}}), "/delete"},
      {"truncate", request("truncate", kTable), "/sql?mode=raw"},
  };
  for (const Ending ending : {Ending::kStop, Ending::kKill}) {
    SCOPED_TRACE(name_of(ending));
    ASSERT_EQ(plugin().ok(upsert(array({impression_document(1)}))), object({{"replaced", 1}}));
    plugin().ok(request("ping", ""));  // leaves a kept connection behind
    end(server_, ending);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(plugin().error(c.request), sending_error(server_, c.path));
    }
    // schema_status reports the failure per dataset instead of failing.
    EXPECT_EQ(plugin().ok(request("schema_status", kTable)),
              object({{kTable, object({{"error", text(sending_error(server_, "/sql?mode=raw"))}, {"exists", false}})}}));

    ASSERT_TRUE(server_.start());
    EXPECT_EQ(at(plugin().ok(get(1)), {"source"}), impression(1));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(at(plugin().envelope(c.request), {"status"}), Value("ok"));
    }
    EXPECT_EQ(count(plugin(), kTable), 0u);  // the cases end with truncate
  }
}

// Connections kept from before a restart: each following request either
// succeeds with the right answer or fails with the transport's text; a lost
// upsert may or may not have been carried out, and nothing else is wrong.
TEST_F(Faults, RestartBetweenRequestsOfKeptConnectionsIsSurvivedOrReported) {
  constexpr int kParallel = 4;  // kept connections before the restart
  std::uint64_t version = 0;
  int lost = 0;  // requests that failed with the transport's text
  for (const Ending ending : {Ending::kStop, Ending::kKill}) {
    SCOPED_TRACE(name_of(ending));
    ++version;
    ASSERT_EQ(plugin().ok(upsert(array({impression_document(1, version)}))), object({{"replaced", 1}}));
    std::vector<std::thread> readers;
    for (int t = 0; t < kParallel; ++t) {
      readers.emplace_back([&] {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(at(plugin().ok(get(1)), {"source"}), impression(1, version));
      });
    }
    for (std::thread& r : readers) r.join();
    end(server_, ending);
    ASSERT_TRUE(server_.start());

    // Runs one request: true when it succeeded (and `check` approved it).
    const auto step = [&](const Value& req, std::string_view path, const std::function<void(const Value&)>& check) {
      const Value answer = plugin().envelope(req);
      if (at(answer, {"status"}) == Value("ok")) {
        check(at(answer, {"data"}));
        return true;
      }
      EXPECT_EQ(at(answer, {"error"}), text(sending_error(server_, path))) << json::to_string(req);
      ++lost;
      return false;
    };
    const auto is_version = [&](std::uint64_t v) {
      return [&, v](const Value& data) { EXPECT_EQ(at(data, {"source"}), impression(1, v)) << json::to_string(data); };
    };
    const Value id_filter = object({{"filter", condition("id", "eq", 1)}});
    for (int round = 0; round < kParallel; ++round) {
      step(get(1), "/search", is_version(version));
      step(request("count", kTable, {{"query", id_filter}}), "/search", [](const Value& data) {
        EXPECT_EQ(data, object({{"count", 1}}));
      });
      step(request("search", kTable, {{"query", id_filter}}), "/search", [&](const Value& data) {
        EXPECT_EQ(ids_of(data), std::vector<std::string>{"1"});
        EXPECT_EQ(at(data, {"total"}), Value(1));
      });
    }
    const bool written = step(upsert(array({impression_document(1, version + 1)})), "/replace", [](const Value& data) {
      EXPECT_EQ(data, object({{"replaced", 1}}));
    });
    // By now every kept connection has been used once: this one must work.
    const Value after = plugin().ok(get(1));
    if (written) {
      EXPECT_EQ(at(after, {"source"}), impression(1, version + 1)) << json::to_string(after);
    } else {
      EXPECT_TRUE(at(after, {"source"}) == impression(1, version) ||
                  at(after, {"source"}) == impression(1, version + 1))
          << json::to_string(after);
    }
    ++version;
    EXPECT_EQ(plugin().ok(upsert(array({impression_document(1, version)}))), object({{"replaced", 1}}));
  }
  RecordProperty("lost_requests", lost);
}

}  // namespace
}  // namespace msp::e2e::own
