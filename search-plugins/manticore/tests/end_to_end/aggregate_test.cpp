// "aggregate" without grouping over the corpus: every metric, with and
// without a field, under filters, the counts included; distinct counts past
// the server's default window on the wide corpus, and the fields whose
// distinct values the server cannot count exactly.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/corpus.h"
#include "end_to_end/wide_logs.h"
#include "json/writer.h"

namespace msp::e2e {
namespace {

enum class Metric { kSum, kAvg, kMin, kMax };

struct Aggregation {
  const char* name;
  const char* operation;
  std::optional<const char*> field;  // none: the server aggregates id
  Metric metric;
  std::function<double(const Message&)> value;
};

const std::vector<Aggregation>& aggregations() {
  static const std::vector<Aggregation> all = {
      {"len_sum", "sum", "text_len", Metric::kSum, [](const Message& m) { return double(m.text_len); }},
      {"len_avg", "avg", "text_len", Metric::kAvg, [](const Message& m) { return double(m.text_len); }},
      {"links", "sum", "link_count", Metric::kSum, [](const Message& m) { return double(m.link_count); }},
      {"chat_sum", "sum", "tg_chat_id", Metric::kSum, [](const Message& m) { return double(m.tg_chat_id); }},
      {"chat_min", "min", "tg_chat_id", Metric::kMin, [](const Message& m) { return double(m.tg_chat_id); }},
      {"chat_max", "max", "tg_chat_id", Metric::kMax, [](const Message& m) { return double(m.tg_chat_id); }},
      {"first_post", "min", "posted_at", Metric::kMin, [](const Message& m) { return double(m.posted_at); }},
      {"last_message", "max", "message_id", Metric::kMax, [](const Message& m) { return double(m.message_id); }},
      {"id_sum", "sum", std::nullopt, Metric::kSum, [](const Message& m) { return double(m.id); }},
      {"id_max", "max", std::nullopt, Metric::kMax, [](const Message& m) { return double(m.id); }},
  };
  return all;
}

double expected_value(const Aggregation& a, const std::vector<const Message*>& selected) {
  double out = a.metric == Metric::kMin ? INFINITY : a.metric == Metric::kMax ? -INFINITY : 0;
  for (const Message* m : selected) {
    const double v = a.value(*m);
    if (a.metric == Metric::kMin) {
      out = std::min(out, v);
    } else if (a.metric == Metric::kMax) {
      out = std::max(out, v);
    } else {
      out += v;
    }
  }
  return a.metric == Metric::kAvg ? out / static_cast<double>(selected.size()) : out;
}

class Aggregate : public Corpus {};

struct Case {
  const char* name;
  std::optional<Value> filter;
  Predicate keep;
};

// No filter, a condition, full text with a range.
std::vector<Case> filters() {
  return {
      {"every document", std::nullopt, [](const Message&) { return true; }},
      {"one chat type", condition("chat_type", "eq", "group"), [](const Message& m) { return m.chat_type == "group"; }},
      {"full text and a range", all_of({condition("content", "like", "alpha"), condition("text_len", "lt", 500)}),
       [](const Message& m) { return m.has_word("alpha") && m.text_len < 500; }},
  };
}

TEST_F(Aggregate, MetricsOverTheSelectedDocuments) {
  const std::vector<Case> cases = filters();
  std::vector<Value> requested;
  for (const Aggregation& a : aggregations()) {
    std::vector<Member> members = {{"name", text(a.name)}, {"operation", text(a.operation)}};
    if (a.field) members.push_back({"field", text(*a.field)});
    requested.push_back(object(members));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<const Message*> selected;
    for (const Message& m : messages()) {
      if (c.keep(m)) selected.push_back(&m);
    }
    // Paging does not apply to the one row.
    std::vector<Member> query = {{"aggregations", array(requested)}, {"limit", 5}, {"offset", 2}};
    if (c.filter) query.push_back({"filter", *c.filter});
    const Value result = plugin().ok(request("aggregate", kCorpus, {{"query", object(query)}}));
    const Value rows = at(result, {"rows"});
    ASSERT_TRUE(rows.is_array()) << json::to_string(result);
    ASSERT_EQ(rows.as_array().size(), 1u);
    const Value& row = rows.as_array()[0];
    EXPECT_EQ(row.as_object().size(), aggregations().size());
    for (const Aggregation& a : aggregations()) {
      SCOPED_TRACE(a.name);
      const Value got = at(row, {a.name});
      ASSERT_TRUE(got.is_number()) << json::to_string(row);
      const double expected = expected_value(a, selected);
      if (a.metric == Metric::kAvg) {
        EXPECT_NEAR(got.to_double(), expected, std::abs(expected) * 1e-9);
      } else {
        EXPECT_FALSE(got.is_double()) << "an integer column aggregates to an integer";
        EXPECT_EQ(got.to_double(), expected);
      }
      EXPECT_EQ(at(result, {"aggregations", a.name, "value"}), got) << "the row holds the server's value";
    }
  }
}

// Counts and distinct counts are the numbers of the matches and of their
// distinct values, whatever else is asked with them, with and without a filter.
TEST_F(Aggregate, CountsAndDistinctCounts) {
  struct Asked {
    const char* name;
    const char* operation;
    std::optional<const char*> field;
    std::function<std::string(const Message&)> distinct;  // none: the value is the number of matches
  };
  const auto text_of = [](auto member) { return [member](const Message& m) { return std::to_string(m.*member); }; };
  const std::vector<Asked> all = {
      {"n", "count", std::nullopt, nullptr},
      {"n_chat", "count", "chat_type", nullptr},
      {"ids", "count_distinct", std::nullopt, nullptr},
      {"chats", "count_distinct", "chat_type", [](const Message& m) { return m.chat_type; }},
      {"users", "count_distinct", "from_user_id", text_of(&Message::from_user_id)},
      {"resources", "count_distinct", "resource_id", [](const Message& m) { return m.resource_id; }},
      {"messages", "count_distinct", "message_id", text_of(&Message::message_id)},
      {"len_sum", "sum", "text_len", nullptr},
  };
  // Which of them each request asks for, and its limit: alone with limit 0
  // (the server then counts groups as its total), alone with a limit, and
  // together.
  const std::vector<std::pair<std::vector<std::size_t>, std::uint64_t>> requests = {
      {{0}, 0}, {{0}, 5}, {{1}, 0}, {{1}, 3}, {{2}, 0}, {{3}, 0}, {{4}, 7}, {{6}, 0}, {{0, 1, 2, 3, 4, 5, 6, 7}, 0},
      {{0, 3, 7}, 10}};
  for (const Case& f : filters()) {
    SCOPED_TRACE(f.name);
    std::vector<const Message*> selected;
    for (const Message& m : messages()) {
      if (f.keep(m)) selected.push_back(&m);
    }
    for (const auto& [asked, limit] : requests) {
      std::vector<Value> requested;
      std::string names;
      for (std::size_t i : asked) {
        std::vector<Member> members = {{"name", text(all[i].name)}, {"operation", text(all[i].operation)}};
        if (all[i].field) members.push_back({"field", text(*all[i].field)});
        requested.push_back(object(members));
        names += std::string(all[i].name) + " ";
      }
      SCOPED_TRACE(names + "limit " + std::to_string(limit));
      std::vector<Member> query = {{"aggregations", array(requested)}, {"limit", limit}};
      if (f.filter) query.push_back({"filter", *f.filter});
      const Value result = plugin().ok(request("aggregate", kCorpus, {{"query", object(query)}}));
      for (std::size_t i : asked) {
        const Asked& a = all[i];
        std::uint64_t expected = selected.size();
        if (a.distinct) {
          std::set<std::string> values;
          for (const Message* m : selected) values.insert(a.distinct(*m));
          expected = values.size();
        } else if (std::string_view(a.operation) == "sum") {
          expected = 0;
          for (const Message* m : selected) expected += m->text_len;
        }
        const Value rows = at(result, {"rows"});
        ASSERT_TRUE(rows.is_array() && rows.as_array().size() == 1) << json::to_string(result);
        EXPECT_EQ(at(rows.as_array()[0], {a.name}), Value(expected)) << a.name;
        EXPECT_EQ(at(result, {"aggregations", a.name, "value"}), Value(expected)) << a.name;
      }
    }
  }
}

// One row has no order: a sort on an aggregation changes nothing.
TEST_F(Aggregate, SortOnAnAggregation) {
  std::uint64_t len_sum = 0;
  for (const Message& m : messages()) len_sum += m.text_len;
  const Value result = plugin().ok(request(
      "aggregate", kCorpus,
      {{"query", object({{"aggregations", array({object({{"name", "Len"}, {"operation", "sum"}, {"field", "text_len"}}),
                                                 object({{"name", "n"}, {"operation", "count"}})})},
                         {"sort", array({by("Len", true), by("n")})}})}}));
  EXPECT_EQ(at(result, {"rows"}), array({object({{"Len", len_sum}, {"n", kMessages}})}));
}

TEST_F(Aggregate, NoAggregationsGiveOneEmptyRow) {
  const Value result = plugin().ok(request("aggregate", kCorpus, {{"query", object({})}}));
  EXPECT_EQ(result, object({{"aggregations", object({})}, {"rows", array({object({})})}}));
}

class WideAggregate : public WideLogs {};

// Past the server's default window of 1,000 groups its count of distinct
// values was wrong, and different from run to run (21,000, 19,000, 23,900 for
// 7,000): the count is exact every time, alone or beside other aggregations,
// under filters, up to every match its own value.
TEST_F(WideAggregate, DistinctCountsPastAThousandValues) {
  struct Field {
    const char* name;
    std::function<std::string(const LogRecord&)> value;
  };
  const std::vector<Field> fields = {
      {"account_id", [](const LogRecord& r) { return r.account_id; }},
      {"result_count", [](const LogRecord& r) { return std::to_string(r.result_count); }},
      {"tg_user_id", [](const LogRecord& r) { return std::to_string(r.tg_user_id); }},
      {"source", [](const LogRecord& r) { return r.source; }},
  };
  struct Filter {
    const char* name;
    std::optional<Value> filter;
    std::function<bool(const LogRecord&)> keep;
  };
  const std::vector<Filter> filters = {
      {"every document", std::nullopt, [](const LogRecord&) { return true; }},
      {"a fifth of the results", condition("result_count", "lt", 400), [](const LogRecord& r) { return r.result_count < 400; }},
      {"one country", condition("ip_country", "eq", "c3"), [](const LogRecord& r) { return r.ip_country == "c3"; }},
      {"nothing", condition("ip_country", "eq", "none"), [](const LogRecord&) { return false; }},
  };
  for (const Filter& f : filters) {
    SCOPED_TRACE(f.name);
    std::uint64_t matches = 0;
    for (const LogRecord& r : wide_logs()) matches += f.keep(r) ? 1 : 0;
    for (const Field& field : fields) {
      SCOPED_TRACE(field.name);
      std::set<std::string> distinct;
      for (const LogRecord& r : wide_logs()) {
        if (f.keep(r)) distinct.insert(field.value(r));
      }
      const Value asked = object({{"name", "d"}, {"operation", "count_distinct"}, {"field", text(field.name)}});
      const Value alone = array({asked});
      const Value beside = array({asked, object({{"name", "n"}, {"operation", "count"}})});
      for (const auto& [aggregations, limit] : {std::pair{alone, 0}, std::pair{beside, 5}}) {
        std::vector<Member> query = {{"aggregations", aggregations}, {"limit", limit}};
        if (f.filter) query.push_back({"filter", *f.filter});
        for (int run = 0; run < 3; ++run) {
          const Value result = plugin().ok(request("aggregate", kWideTable, {{"query", object(query)}}));
          EXPECT_EQ(at(result, {"rows"}), aggregations.as_array().size() == 1
                                              ? array({object({{"d", distinct.size()}})})
                                              : array({object({{"d", distinct.size()}, {"n", matches}})}))
              << "run " << run;
        }
      }
    }
  }
}

// A distinct count of what may hold several values per document, or of a
// name the dataset lacks, is refused before anything is sent.
TEST_F(Aggregate, DistinctCountsThatCannotBeExact) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"tag_mids", "aggregate: `count_distinct` of `tag_mids` is not supported: `tag_mids` is a multi-value field, of "
                   "which the server computes no exact value"},
      {"platform_data.region",
       "aggregate: `count_distinct` of `platform_data.region` is not supported: `platform_data.region` is a path in a "
       "JSON field, of which the server computes no exact value"},
      {"tags", "aggregate: `count_distinct` of `tags` is not supported: `tags` is a JSON field, of which the server "
               "computes no exact value"},
      {"nope", "aggregate: `nope` is not a field of resources"},
  };
  for (const auto& [field, error] : cases) {
    EXPECT_EQ(plugin().error(request(
                  "aggregate", "resources",
                  {{"query", object({{"aggregations", array({object({{"name", "d"}, {"operation", "count_distinct"},
                                                                     {"field", text(field)}})})}})}})),
              error);
  }
}

}  // namespace
}  // namespace msp::e2e
