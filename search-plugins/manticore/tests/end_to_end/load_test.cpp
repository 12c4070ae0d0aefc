// Many threads at once on one server: each writes, reads, searches, counts
// and deletes in an id range of its own and checks every answer against what
// it wrote; at the end the server holds the sum of what the threads kept.
// Once on one shared handle, once with handles made and dropped meanwhile.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/own_server.h"
#include "json/writer.h"

namespace msp::e2e::own {
namespace {

constexpr int kThreads = 16;
constexpr std::uint64_t kPerThread = 120;  // documents of each thread
constexpr std::uint64_t kBatch = 40;       // documents per upsert
constexpr std::uint64_t kRounds = 3;       // each rewrites every document in a new version
constexpr std::uint64_t kDeleteEvery = 10;

// The documents of thread `t`: ids first..first + kPerThread - 1, so that
// id % 1000 runs 1..kPerThread and the rank of version v runs v*1000+1 up.
struct Range {
  explicit Range(int t) : first(static_cast<std::uint64_t>(t + 1) * 1000 + 1), last(first + kPerThread - 1) {}
  std::uint64_t first, last;
  Value filter() const { return all_of({condition("id", "gte", Value(first)), condition("id", "lte", Value(last))}); }
  Value filter_and(Value clause) const {
    return all_of({condition("id", "gte", Value(first)), condition("id", "lte", Value(last)), clause});
  }
};

std::vector<std::string> ids_where(const Range& range, const std::function<bool(std::uint64_t)>& keep) {
  std::vector<std::string> out;
  for (std::uint64_t id = range.first; id <= range.last; ++id) {
    if (keep(id)) out.push_back(std::to_string(id));
  }
  return out;
}

Value search(const Plugin& plugin, std::vector<Member> query) {
  return plugin.ok(request("search", kTable, {{"query", object(query)}}));
}

// One round of thread `t` in version `v`: writes its range, then reads it
// back every way.
void round_of(const Plugin& plugin, int t, std::uint64_t v) {
  const Range range(t);
  SCOPED_TRACE("thread " + std::to_string(t) + " version " + std::to_string(v));
  for (std::uint64_t first = range.first; first <= range.last; first += kBatch) {
    const Value answer =
        plugin.ok(request("upsert", kTable, {{"documents", impression_documents(first, first + kBatch - 1, v)}}));
    EXPECT_EQ(answer, object({{"replaced", kBatch}}));
  }
  for (std::uint64_t id = range.first; id <= range.last; id += 11) {
    const Value got = plugin.ok(request("get", kTable, {{"id", text(std::to_string(id))}}));
    EXPECT_EQ(at(got, {"id"}), text(std::to_string(id)));
    EXPECT_EQ(at(got, {"source"}), impression(id, v)) << json::to_string(got);
  }
  const Value all = search(plugin, {{"filter", range.filter()}, {"limit", Value(kPerThread)}});
  EXPECT_EQ(ids_of(all), ids_where(range, [](std::uint64_t) { return true; }));
  EXPECT_EQ(at(all, {"total"}), Value(kPerThread));
  if (const Value documents = at(all, {"documents"}); documents.is_array()) {
    for (const Value& d : documents.as_array()) {
      const std::uint64_t id = std::stoull(std::string(at(d, {"id"}).as_string()));
      EXPECT_EQ(at(d, {"source"}), impression(id, v)) << "document " << id;
    }
  }
  // The upper half of the range by rank, highest first, one page of it.
  const std::uint64_t half = v * 1000 + kPerThread / 2;
  const Value page = search(plugin, {{"filter", range.filter_and(condition("rank", "gt", Value(half)))},
                                     {"sort", array({by("rank", true)})},
                                     {"offset", 5},
                                     {"limit", 10},
                                     {"fields", strings({"rank"})}});
  std::vector<std::string> expected;
  for (std::uint64_t id = range.last - 5; expected.size() < 10; --id) expected.push_back(std::to_string(id));
  EXPECT_EQ(ids_of(page), expected);
  EXPECT_EQ(at(page, {"total"}), Value(kPerThread / 2));
  EXPECT_EQ(count(plugin, kTable, range.filter()), kPerThread);
  EXPECT_EQ(count(plugin, kTable, range.filter_and(condition("kind", "eq", "post"))),
            ids_where(range, [](std::uint64_t id) { return id % 3 == 0; }).size());
}

// Deletes every tenth document of thread `t`; returns how many it keeps.
std::uint64_t thin_out(const Plugin& plugin, int t) {
  const Range range(t);
  const std::vector<std::string> gone = ids_where(range, [](std::uint64_t id) { return id % kDeleteEvery == 0; });
  for (const std::string& id : gone) {
    EXPECT_EQ(at(plugin.ok(request("delete", kTable, {{"id", text(id)}})), {"result"}), Value("deleted")) << id;
  }
  EXPECT_EQ(plugin.ok(request("get", kTable, {{"id", text(gone.front())}})), Value()) << gone.front();
  const std::vector<std::string> kept = ids_where(range, [](std::uint64_t id) { return id % kDeleteEvery != 0; });
  EXPECT_EQ(ids_of(search(plugin, {{"filter", range.filter()}, {"limit", Value(kPerThread)}})), kept);
  EXPECT_EQ(count(plugin, kTable, range.filter()), kept.size());
  return kept.size();
}

class Load : public OwnServer {
 protected:
  // Runs every thread; threads with `own_handles(t)` make a handle of their
  // own for each round and drop it afterwards, the others share plugin().
  void run(const std::function<bool(int)>& own_handles) {
    std::vector<std::uint64_t> kept(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::unique_ptr<Plugin> own;
        for (std::uint64_t v = 1; v <= kRounds; ++v) {
          if (own_handles(t)) own = std::make_unique<Plugin>(server_.plugin_config());
          round_of(own ? *own : plugin(), t, v);
        }
        kept[static_cast<std::size_t>(t)] = thin_out(own ? *own : plugin(), t);
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::uint64_t total = 0;
    for (std::uint64_t n : kept) total += n;
    EXPECT_EQ(total, kThreads * (kPerThread - kPerThread / kDeleteEvery));
    EXPECT_EQ(count(plugin(), kTable), total);
    EXPECT_EQ(sql_count(server_, kTable), total);
  }
};

TEST_F(Load, SixteenThreadsOnOneHandle) {
  run([](int) { return false; });
}

TEST_F(Load, HandlesMadeAndDroppedWhileOthersWork) {
  run([](int t) { return t % 2 == 1; });
}

}  // namespace
}  // namespace msp::e2e::own
