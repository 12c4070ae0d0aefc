// Grouped "aggregate" against the real server, every row computed here from
// the documents written: one and two levels with every metric, each order,
// pages past a thousand groups, every filter, multi-value and JSON-path
// groups, what cannot be expressed, and hostile names and texts; on the wide
// corpus, small windows of thousands of groups in every order, and the
// orders of more keys than the server sorts by.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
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

using std::int64_t;

// A group key or a field value: a text, or an integer.
struct Scalar {
  bool is_text = false;
  int64_t number = 0;
  std::string string;
  friend bool operator<(const Scalar& a, const Scalar& b) {
    return a.is_text ? a.string < b.string : a.number < b.number;
  }
  Value value() const { return is_text ? text(string) : integer(number); }
};
Scalar of(std::string s) { return Scalar{true, 0, std::move(s)}; }
Scalar of(int64_t n) { return Scalar{false, n, {}}; }

template <class Record>
using Field = std::function<Scalar(const Record&)>;

const std::map<std::string, Field<Message>>& message_fields() {
  static const std::map<std::string, Field<Message>> fields = {
      {"chat_type", [](const Message& m) { return of(m.chat_type); }},
      {"content_type", [](const Message& m) { return of(m.content_type); }},
      {"quality_flag", [](const Message& m) { return of(m.quality_flag); }},
      {"resource_id", [](const Message& m) { return of(m.resource_id); }},
      {"text_len", [](const Message& m) { return of(static_cast<int64_t>(m.text_len)); }},
      {"link_count", [](const Message& m) { return of(static_cast<int64_t>(m.link_count)); }},
      {"tg_chat_id", [](const Message& m) { return of(m.tg_chat_id); }},
      {"message_id", [](const Message& m) { return of(m.message_id); }},
      {"from_user_id", [](const Message& m) { return of(m.from_user_id); }},
      {"posted_at", [](const Message& m) { return of(static_cast<int64_t>(m.posted_at)); }},
      {"id", [](const Message& m) { return of(static_cast<int64_t>(m.id)); }},
  };
  return fields;
}

struct Metric {
  std::string name;
  std::string operation;
  std::optional<std::string> field;
};

// The aggregation of one group.
struct Accumulated {
  std::uint64_t count = 0;
  std::map<std::string, std::set<std::string>> distinct;
  std::map<std::string, int64_t> sum, min, max;
};

// What the rows must be: groups of the kept records by the group-by fields
// (a record may fall into several groups: its keys), each metric computed,
// ordered as the query's first sort key says, then paged.
template <class Record>
class Truth {
 public:
  using Keys = std::function<std::vector<std::vector<Scalar>>(const Record&)>;

  Truth(const std::vector<Record>& records, const std::map<std::string, Field<Record>>& fields,
        std::vector<std::string> group_by, std::vector<Metric> metrics, const Keys& keys)
      : fields_(fields), group_by_(std::move(group_by)), metrics_(std::move(metrics)) {
    for (const Record& r : records) {
      for (const std::vector<Scalar>& key : keys(r)) {
        Accumulated& a = groups_[key];
        ++a.count;
        std::set<std::string> metric_fields;
        for (const Metric& m : metrics_) {
          if (m.field) metric_fields.insert(*m.field);
        }
        for (const std::string& f : metric_fields) {
          const Scalar v = fields_.at(f)(r);
          a.distinct[f].insert(v.is_text ? v.string : std::to_string(v.number));
          a.sum[f] += v.number;
          if (!a.min.contains(f) || v.number < a.min[f]) a.min[f] = v.number;
          if (!a.max.contains(f) || v.number > a.max[f]) a.max[f] = v.number;
        }
      }
    }
  }

  // sort: the first sort key's field and direction, if any.
  std::vector<Value> rows(std::optional<std::pair<std::string, bool>> sort, std::uint64_t offset,
                          std::uint64_t limit) const {
    std::vector<std::pair<std::vector<Scalar>, const Accumulated*>> ordered;
    for (const auto& [key, a] : groups_) ordered.emplace_back(key, &a);  // keys ascending
    if (sort && std::find(group_by_.begin(), group_by_.end(), sort->first) != group_by_.end()) {
      if (sort->second) std::reverse(ordered.begin(), ordered.end());
    } else if (sort) {
      const Metric& m = metric(sort->first);
      const bool descending = sort->second;
      std::stable_sort(ordered.begin(), ordered.end(), [&](const auto& x, const auto& y) {
        const double a = number(m, *x.second);
        const double b = number(m, *y.second);
        return descending ? a > b : a < b;
      });
    }
    std::vector<Value> out;
    for (std::uint64_t i = offset; i < ordered.size() && i - offset < limit; ++i) {
      std::vector<Member> row;
      for (std::size_t level = 0; level < group_by_.size(); ++level) {
        row.push_back({group_by_[level], ordered[i].first[level].value()});
      }
      for (const Metric& m : metrics_) row.push_back({m.name, value(m, *ordered[i].second)});
      out.push_back(object(row));
    }
    return out;
  }

  std::size_t groups() const { return groups_.size(); }

 private:
  const Metric& metric(const std::string& name) const {
    return *std::find_if(metrics_.begin(), metrics_.end(), [&](const Metric& m) { return m.name == name; });
  }
  double number(const Metric& m, const Accumulated& a) const { return value(m, a).to_double(); }
  Value value(const Metric& m, const Accumulated& a) const {
    if (m.operation == "count") return Value(a.count);
    if (m.operation == "count_distinct") return Value(m.field ? a.distinct.at(*m.field).size() : a.count);
    const std::string& f = *m.field;
    if (m.operation == "sum") return integer(a.sum.at(f));
    if (m.operation == "avg") return Value(static_cast<double>(a.sum.at(f)) / static_cast<double>(a.count));
    return integer(m.operation == "min" ? a.min.at(f) : a.max.at(f));
  }

  const std::map<std::string, Field<Record>>& fields_;
  std::vector<std::string> group_by_;
  std::vector<Metric> metrics_;
  std::map<std::vector<Scalar>, Accumulated> groups_;
};

// Rows equal, averages to the server's six decimals.
void expect_rows(const Value& got, const std::vector<Value>& expected) {
  ASSERT_TRUE(got.is_array()) << json::to_string(got);
  ASSERT_EQ(got.as_array().size(), expected.size()) << json::to_string(got).substr(0, 2000);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Value& g = got.as_array()[i];
    ASSERT_TRUE(g.is_object());
    ASSERT_EQ(g.as_object().size(), expected[i].as_object().size()) << json::to_string(g);
    for (const Member& e : expected[i].as_object()) {
      const Value* v = g.find(e.key);
      ASSERT_NE(v, nullptr) << e.key << " in " << json::to_string(g);
      if (e.value.is_double()) {
        EXPECT_NEAR(v->to_double(), e.value.as_double(), 1e-6 * std::max(1.0, std::abs(e.value.as_double())))
            << "row " << i << " " << e.key;
      } else {
        EXPECT_EQ(*v, e.value) << "row " << i << " " << e.key << ": " << json::to_string(g);
      }
    }
  }
}

std::vector<std::vector<Scalar>> message_keys(const Message& m, const std::vector<std::string>& group_by) {
  std::vector<Scalar> key;
  for (const std::string& g : group_by) key.push_back(message_fields().at(g)(m));
  return {key};
}

Value aggregations_of(const std::vector<Metric>& metrics) {
  std::vector<Value> out;
  for (const Metric& m : metrics) {
    std::vector<Member> members = {{"name", text(m.name)}, {"operation", text(m.operation)}};
    if (m.field) members.push_back({"field", text(*m.field)});
    out.push_back(object(members));
  }
  return array(out);
}

struct GroupedCase {
  std::string name;
  std::vector<std::string> group_by;
  std::vector<Metric> metrics;
  std::optional<std::pair<std::string, bool>> sort;
  std::uint64_t offset = 0;
  std::uint64_t limit = 100;
  std::optional<Value> filter = std::nullopt;
  Predicate keep = nullptr;
};

class GroupedAggregate : public Corpus {
 protected:
  // The case's request, and its rows checked against the truth; the data.
  // Members of `more` replace those of the case's query.
  Value check(const GroupedCase& c, std::vector<Member> more = {}) {
    SCOPED_TRACE(c.name);
    std::vector<Member> query = {{"group_by", strings(c.group_by)},
                                 {"aggregations", aggregations_of(c.metrics)},
                                 {"offset", c.offset},
                                 {"limit", c.limit}};
    if (c.sort) query.push_back({"sort", array({by(c.sort->first, c.sort->second)})});
    if (c.filter) query.push_back({"filter", *c.filter});
    query.insert(query.end(), more.begin(), more.end());
    const Value data = plugin().ok(request("aggregate", kCorpus, {{"query", object(query)}}));
    std::vector<Message> kept;
    for (const Message& m : messages()) {
      if (!c.keep || c.keep(m)) kept.push_back(m);
    }
    const std::vector<std::string> group_by = c.group_by;
    const Truth<Message> truth(kept, message_fields(), c.group_by, c.metrics,
                               [&](const Message& m) { return message_keys(m, group_by); });
    expect_rows(at(data, {"rows"}), truth.rows(c.sort, c.offset, c.limit));
    return data;
  }
};

const std::vector<Metric> kEveryMetric = {
    {"n", "count", std::nullopt},          {"n_field", "count", "content_type"},
    {"kinds", "count_distinct", "content_type"}, {"ids", "count_distinct", std::nullopt},
    {"len", "sum", "text_len"},            {"len_avg", "avg", "text_len"},
    {"chat_min", "min", "tg_chat_id"},     {"last", "max", "message_id"},
};

TEST_F(GroupedAggregate, OneLevelEveryMetricEveryOrder) {
  const std::vector<std::optional<std::pair<std::string, bool>>> orders = {
      std::nullopt,          {{"chat_type", false}}, {{"chat_type", true}}, {{"len", true}},
      {{"n", true}},         {{"chat_min", false}},  {{"len_avg", false}},  {{"kinds", true}}};
  for (const auto& order : orders) {
    const Value data = check({"by chat type", {"chat_type"}, kEveryMetric, order});
    // The same numbers in the nested layout a host may read instead.
    const Value buckets = at(data, {"aggregations", "chat_type", "buckets"});
    const Value rows = at(data, {"rows"});
    ASSERT_TRUE(buckets.is_array() && rows.is_array());
    ASSERT_EQ(buckets.as_array().size(), rows.as_array().size());
    for (std::size_t i = 0; i < rows.as_array().size(); ++i) {
      const Value& b = buckets.as_array()[i];
      const Value& r = rows.as_array()[i];
      EXPECT_EQ(at(b, {"key"}), at(r, {"chat_type"}));
      EXPECT_EQ(at(b, {"doc_count"}), at(r, {"n"}));
      for (const Metric& m : kEveryMetric) EXPECT_EQ(at(b, {m.name, "value"}), at(r, {m.name})) << m.name;
    }
  }
  check({"paged, filtered", {"chat_type"}, kEveryMetric, {{"len", true}}, 1, 2, condition("text_len", "gte", 300),
         [](const Message& m) { return m.text_len >= 300; }});
  // The cursor is the offset.
  check({"by cursor", {"resource_id"}, {{"n", "count", std::nullopt}}, {{"resource_id", true}}, 30, 5},
        {{"cursor", "30"}, {"offset", 0}});
}

TEST_F(GroupedAggregate, TwoLevels) {
  const std::vector<Metric> metrics = {{"n", "count", std::nullopt},     {"len", "sum", "text_len"},
                                       {"len_avg", "avg", "text_len"},    {"users", "count_distinct", "from_user_id"},
                                       {"first", "min", "posted_at"},     {"last", "max", "message_id"}};
  for (const auto& order : std::vector<std::optional<std::pair<std::string, bool>>>{
           std::nullopt, {{"content_type", true}}, {{"chat_type", false}}, {{"len", true}}, {{"n", false}}}) {
    check({"chat type and content type", {"chat_type", "content_type"}, metrics, order});
  }
  check({"paged across outer groups", {"quality_flag", "link_count"}, metrics, {{"len", true}}, 7, 6});
  check({"with full text", {"chat_type", "quality_flag"}, metrics, std::nullopt, 0, 100,
         all_of({match({"content"}, "gamma"), condition("link_count", "lt", 5)}),
         [](const Message& m) { return m.has_word("gamma") && m.link_count < 5; }});
}

// More groups than the server keeps by default: every page is the truth's.
TEST_F(GroupedAggregate, PagesPastAThousandGroups) {
  const std::vector<Metric> metrics = {{"n", "count", std::nullopt}, {"len", "sum", "text_len"}};
  for (std::uint64_t offset : {0u, 995u, 1000u, 2000u, 2990u, 2999u, 3000u}) {
    check({"by message, ordered by a sum with ties", {"message_id"}, metrics, {{"len", true}}, offset, 10});
    check({"by message, the key descending", {"message_id"}, metrics, {{"message_id", true}}, offset, 10});
  }
  // 1,000 groups of three, ordered by a sum of few values: ties everywhere.
  for (std::uint64_t offset : {0u, 500u, 990u}) {
    check({"by text length", {"text_len"}, {{"links", "sum", "link_count"}, {"n", "count", std::nullopt}},
           {{"links", false}}, offset, 20});
  }
  check({"every group in one page", {"message_id"}, metrics, std::nullopt, 0, 5000});
}

TEST_F(GroupedAggregate, EveryFilterThroughSql) {
  const std::vector<Metric> metrics = {{"n", "count", std::nullopt}, {"len", "sum", "text_len"}};
  for (const FilterCase& f : filter_cases()) {
    if (std::string_view(f.name) == "match with a negated match") {
      EXPECT_EQ(plugin().error(request("aggregate", kCorpus,
                                       {{"query", object({{"group_by", strings({"chat_type"})}, {"filter", f.filter}})}})),
                R"(grouped aggregate: full text under "or" or "not" cannot be expressed in SQL)");
      continue;
    }
    check({f.name, {"chat_type"}, metrics, std::nullopt, 0, 100, f.filter, f.keep});
  }
  // Read the logical way: an empty list selects nothing, its negation everything.
  check({"in an empty list", {"chat_type"}, metrics, std::nullopt, 0, 100, condition("link_count", "in", array({})),
         [](const Message&) { return false; }});
  check({"not in an empty list", {"chat_type"}, metrics, std::nullopt, 0, 100,
         condition("link_count", "not_in", array({})), [](const Message&) { return true; }});
}

// The contract's body goes first: filter forms this server's JSON interface
// refuses end with its refusal; those it takes but cannot group, and what one
// statement cannot compute, end with ours.
TEST_F(GroupedAggregate, WhatCannotBeGroupedFailsClearly) {
  struct Case {
    std::vector<Member> query;
    std::string error;
  };
  const std::string equals_refused =
      R"(Manticore HTTP 400 Bad Request: {"error":"\"equals\" filter expects numeric or string values"})";
  const std::vector<Case> cases = {
      {{{"filter", condition("content_type", "exists", true)}}, equals_refused},
      {{{"filter", condition("chat_type", "eq", object({{"a", 1}}))}}, equals_refused},
      {{{"filter", condition("chat_type", "eq", Value())}}, equals_refused},
      {{{"filter", condition("link_count", "in", array({1, array({2})}))}},
       R"(Manticore HTTP 400 Bad Request: {"error":"all values in the \"in\" filter should have one type"})"},
      {{{"filter", any_of({match({"content"}, "alpha"), condition("link_count", "eq", 1)})}},
       R"(grouped aggregate: full text under "or" or "not" cannot be expressed in SQL)"},
      {{{"filter", all_of({match({"content"}, "alpha"), condition("from_username", "like", "zeta")})}},
       "grouped aggregate: more than one full-text part cannot be expressed in SQL"},
      {{{"aggregations", array({object({{"name", "a"}, {"operation", "count_distinct"}, {"field", "chat_type"}}),
                                object({{"name", "b"}, {"operation", "count_distinct"}, {"field", "link_count"}})})}},
       "grouped aggregate: distinct counts of two fields (`chat_type`, `link_count`) cannot be computed in one statement"},
      {{{"sort", array({by("text_len")})}},
       "grouped aggregate: groups cannot be ordered by `text_len`, which is neither a group_by field nor an aggregation "
       "name"},
  };
  for (const Case& c : cases) {
    std::vector<Member> query = c.query;
    query.push_back({"group_by", strings({"chat_type"})});
    EXPECT_EQ(plugin().error(request("aggregate", kCorpus, {{"query", object(query)}})), c.error);
  }
}

// Texts that hold SQL and query syntax are values and words, names that are
// not the dataset's are refused, and nothing of the table changes.
TEST_F(GroupedAggregate, HostileNamesAndTexts) {
  const std::vector<Metric> count = {{"n", "count", std::nullopt}};
  for (const char* hostile : {"group' OR '1'='1", "group\\", "group\\' OR 1=1 -- ", "group'; DELETE FROM tg_messages; --",
                              "/* group */", "group\" OR \"\"=\""}) {
    check({hostile, {"chat_type"}, count, std::nullopt, 0, 100, condition("chat_type", "eq", text(hostile)),
           [](const Message&) { return false; }});
    check({hostile, {"chat_type"}, count, std::nullopt, 0, 100, condition("chat_type", "ne", text(hostile)),
           [](const Message&) { return true; }});
  }
  // Query syntax in full text is words, matched as the JSON "match" does.
  const std::vector<std::pair<const char*, std::vector<const char*>>> queries = {
      {"alpha -beta", {"alpha", "beta"}},
      {R"("gamma delta"~3)", {"gamma", "delta"}},
      {"zeta | (gamma) !delta", {"zeta", "gamma", "delta"}},
      {"@from_username zeta", {"zeta"}},
      {"gam* delt?", {}},
      {"gamma'); DROP TABLE tg_messages; --", {"gamma"}},
      {"beta\\", {"beta"}},
  };
  for (const auto& [query, words] : queries) {
    const std::vector<const char*> any = words;
    const Predicate keep = [any](const Message& m) {
      return std::any_of(any.begin(), any.end(), [&](const char* w) { return m.has_word(w); });
    };
    check({query, {"chat_type"}, count, std::nullopt, 0, 100, match({"content"}, query), keep});
    // The same filter through the JSON interface counts the same documents.
    EXPECT_EQ(e2e::count(plugin(), kCorpus, match({"content"}, query)), ids_where(keep).size()) << query;
  }
  for (const char* name : {"chat_type; DROP TABLE tg_messages", "chat_type`", "nope", "chat_type.x", "content_type -- x"}) {
    EXPECT_EQ(plugin().error(request("aggregate", kCorpus, {{"query", object({{"group_by", strings({name})}})}})),
              std::string("grouped aggregate: `") + name + "` is not a field of tg_messages");
    EXPECT_EQ(plugin().error(request(
                  "aggregate", kCorpus,
                  {{"query", object({{"group_by", strings({"chat_type"})},
                                     {"filter", condition(name, "eq", 1)}})}})),
              std::string("grouped aggregate: `") + name + "` is not a field of tg_messages");
    EXPECT_EQ(plugin().error(request(
                  "aggregate", kCorpus,
                  {{"query", object({{"group_by", strings({"chat_type"})},
                                     {"aggregations", array({object({{"name", "s"}, {"operation", "sum"},
                                                                     {"field", text(name)}})})}})}})),
              std::string("grouped aggregate: `") + name + "` is not a field of tg_messages");
  }
  // Aggregation names are the host's own: they name the values, never a column.
  const Value data = plugin().ok(request(
      "aggregate", kCorpus,
      {{"query", object({{"group_by", strings({"quality_flag"})},
                         {"aggregations", array({object({{"name", "n) FROM tg_messages; --"}, {"operation", "count"}})})},
                         {"sort", array({by("n) FROM tg_messages; --", true)})}})}}));
  expect_rows(at(data, {"rows"}), {object({{"quality_flag", "ok"}, {"n) FROM tg_messages; --", 2400u}}),
                                   object({{"quality_flag", "spam"}, {"n) FROM tg_messages; --", 600u}})});
  EXPECT_EQ(e2e::count(plugin(), kCorpus), kMessages);
}

// --- Multi-value, boolean and JSON-path groups, on resources of their own.

struct Resource {
  std::uint64_t id;
  std::string platform;
  std::vector<int64_t> tag_mids;  // written unsorted, with a repeat
  bool is_free;
  int64_t price_cents;
  std::string region;  // platform_data.region
};

std::vector<Resource> resources() {
  static const char* const kPlatforms[] = {"ios", "android", "o'hara; --", "back\\slash", "/* web */"};
  std::vector<Resource> out;
  for (std::uint64_t i = 1; i <= 1200; ++i) {
    out.push_back({i, kPlatforms[i % 5], {static_cast<int64_t>(10 + i % 7), static_cast<int64_t>(i % 3), 10 + static_cast<int64_t>(i % 7)},
                   i % 4 == 0, static_cast<int64_t>(i * 13 % 1000) - 300, "r" + std::to_string(i % 6)});
  }
  return out;
}

const std::map<std::string, Field<Resource>>& resource_fields() {
  static const std::map<std::string, Field<Resource>> fields = {
      {"platform", [](const Resource& r) { return of(r.platform); }},
      {"price_cents", [](const Resource& r) { return of(r.price_cents); }},
      {"platform_data.region", [](const Resource& r) { return of(r.region); }},
  };
  return fields;
}

class ResourceGroups : public EndToEnd {
 protected:
  void SetUp() override {
    EndToEnd::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    empty("resources");
    std::vector<Value> documents;
    for (const Resource& r : resources()) {
      std::vector<Value> tags;
      for (int64_t t : r.tag_mids) tags.push_back(integer(t));
      documents.push_back(document(std::to_string(r.id),
                                   object({{"platform", text(r.platform)},
                                           {"tag_mids", array(tags)},
                                           {"is_free", r.is_free},
                                           {"price_cents", integer(r.price_cents)},
                                           {"platform_data", object({{"region", text(r.region)}})}})));
    }
    upsert_all(plugin(), "resources", documents);
  }

  Value aggregate(std::vector<Member> query) const {
    return plugin().ok(request("aggregate", "resources", {{"query", object(query)}}));
  }
};

TEST_F(ResourceGroups, MultiValueBooleanAndPathGroups) {
  const std::vector<Metric> metrics = {{"n", "count", std::nullopt}, {"price", "sum", "price_cents"},
                                       {"lo", "min", "price_cents"}, {"platforms", "count_distinct", "platform"}};
  const auto grouped = [&](std::vector<std::string> group_by, const Truth<Resource>::Keys& keys,
                           std::optional<std::pair<std::string, bool>> sort) {
    SCOPED_TRACE(json::to_string(strings(group_by)));
    std::vector<Member> query = {{"group_by", strings(group_by)}, {"aggregations", aggregations_of(metrics)}};
    if (sort) query.push_back({"sort", array({by(sort->first, sort->second)})});
    const Truth<Resource> truth(resources(), resource_fields(), group_by, metrics, keys);
    expect_rows(at(aggregate(query), {"rows"}), truth.rows(sort, 0, 100));
  };
  // A document falls into the group of each of its distinct values.
  const auto by_tag = [](const Resource& r) {
    std::set<int64_t> distinct(r.tag_mids.begin(), r.tag_mids.end());
    std::vector<std::vector<Scalar>> keys;
    for (int64_t t : distinct) keys.push_back({of(t)});
    return keys;
  };
  grouped({"tag_mids"}, by_tag, std::nullopt);
  grouped({"tag_mids"}, by_tag, {{"tag_mids", true}});
  grouped({"tag_mids"}, by_tag, {{"price", true}});
  grouped({"platform_data.region"}, [](const Resource& r) { return std::vector<std::vector<Scalar>>{{of(r.region)}}; },
          {{"platform_data.region", false}});
  grouped({"platform", "platform_data.region"},
          [](const Resource& r) { return std::vector<std::vector<Scalar>>{{of(r.platform), of(r.region)}}; },
          {{"n", true}});

  // Booleans come back as booleans.
  std::uint64_t free = 0;
  for (const Resource& r : resources()) free += r.is_free ? 1 : 0;
  expect_rows(at(aggregate({{"group_by", strings({"is_free"})}, {"aggregations", aggregations_of({metrics[0]})}}),
                 {"rows"}),
              {object({{"is_free", false}, {"n", resources().size() - free}}), object({{"is_free", true}, {"n", free}})});

  // Values holding quotes, comment markers and backslashes select their own group.
  const Value hostile = aggregate({{"group_by", strings({"platform"})},
                                   {"aggregations", aggregations_of({metrics[0]})},
                                   {"filter", condition("platform", "in", array({text("o'hara; --"), text("back\\slash")}))}});
  expect_rows(at(hostile, {"rows"}), {object({{"platform", text("back\\slash")}, {"n", 240u}}),
                                      object({{"platform", text("o'hara; --")}, {"n", 240u}})});

  // What the server refuses comes back in its own words.
  EXPECT_EQ(plugin().error(request("aggregate", "resources",
                                   {{"query", object({{"group_by", strings({"platform", "tag_mids"})}})}})),
            R"(Manticore HTTP 500 Internal Server Error: {"error":"table resources: MVA values can't be used in multiple group-by"})");
}

// --- Small windows over many groups, on the wide corpus.

const std::map<std::string, Field<LogRecord>>& log_fields() {
  static const std::map<std::string, Field<LogRecord>> fields = {
      {"account_id", [](const LogRecord& r) { return of(r.account_id); }},
      {"source", [](const LogRecord& r) { return of(r.source); }},
      {"ip_country", [](const LogRecord& r) { return of(r.ip_country); }},
      {"ip_region", [](const LogRecord& r) { return of(r.ip_region); }},
      {"ip_city", [](const LogRecord& r) { return of(r.ip_city); }},
      {"tg_chat_type", [](const LogRecord& r) { return of(r.tg_chat_type); }},
      {"result_count", [](const LogRecord& r) { return of(r.result_count); }},
      {"tg_chat_id", [](const LogRecord& r) { return of(r.tg_chat_id); }},
  };
  return fields;
}

class WideGroups : public WideLogs {
 protected:
  void check(const GroupedCase& c) {
    SCOPED_TRACE(c.name);
    std::vector<Member> query = {{"group_by", strings(c.group_by)},
                                 {"aggregations", aggregations_of(c.metrics)},
                                 {"offset", c.offset},
                                 {"limit", c.limit}};
    if (c.sort) query.push_back({"sort", array({by(c.sort->first, c.sort->second)})});
    const Value data = plugin().ok(request("aggregate", kWideTable, {{"query", object(query)}}));
    const std::vector<std::string> group_by = c.group_by;
    const Truth<LogRecord> truth(wide_logs(), log_fields(), c.group_by, c.metrics, [&](const LogRecord& r) {
      std::vector<Scalar> key;
      for (const std::string& g : group_by) key.push_back(log_fields().at(g)(r));
      return std::vector<std::vector<Scalar>>{key};
    });
    expect_rows(at(data, {"rows"}), truth.rows(c.sort, c.offset, c.limit));
  }
};

// In a window of offset + limit groups the server ranked only the first
// groups it met: the smallest count came out as 1 where it is 4. Every
// window is ranked among all groups, in every order.
TEST_F(WideGroups, SmallWindowsRankEveryGroup) {
  const std::vector<Metric> count = {{"n", "count", std::nullopt}};
  const std::vector<Metric> sums = {{"s", "sum", "result_count"}, {"n", "count", std::nullopt},
                                    {"lo", "min", "tg_chat_id"},  {"a", "avg", "result_count"}};
  for (int run = 0; run < 3; ++run) {
    check({"the smallest group", {"account_id"}, count, {{"n", false}}, 0, 1});
    check({"the largest group", {"account_id"}, count, {{"n", true}}, 0, 1});
    check({"the largest sums", {"account_id"}, sums, {{"s", true}}, 0, 2});
    check({"the smallest sums, deep", {"account_id"}, sums, {{"s", false}}, 6990, 20});
    check({"the least of a field", {"account_id"}, sums, {{"lo", false}}, 995, 10});
    check({"the largest averages", {"result_count"}, sums, {{"a", true}}, 0, 3});
    check({"the last keys", {"account_id"}, count, {{"account_id", true}}, 0, 5});
    // Nearly every document a group of its own: as many groups as the window.
    check({"two levels by a sum", {"account_id", "ip_region"}, sums, {{"s", true}}, 0, 3});
    check({"two levels, the smallest counts", {"ip_region", "account_id"}, count, {{"n", false}}, 20000, 7});
  }
}

// The server sorts by at most 5 keys. The order of the groups is total
// (their keys break ties), so 5 group_by fields, or an aggregation and 4,
// are the most; past them the plugin refuses before sending.
TEST_F(WideGroups, OrdersOfAtMostFiveKeys) {
  const std::vector<Metric> count = {{"n", "count", std::nullopt}};
  const std::vector<std::string> four = {"account_id", "source", "ip_country", "ip_region"};
  std::vector<std::string> five = four;
  five.push_back("ip_city");
  std::vector<std::string> six = five;
  six.push_back("tg_chat_type");
  check({"five keys", five, count, std::nullopt, 100, 10});
  check({"five keys descending", five, count, {{"source", true}}, 0, 10});
  check({"an aggregation and four keys", four, count, {{"n", false}}, 50, 10});
  const auto refused = [&](const std::vector<std::string>& group_by, std::optional<std::pair<std::string, bool>> sort) {
    std::vector<Member> query = {{"group_by", strings(group_by)}, {"aggregations", aggregations_of(count)}};
    if (sort) query.push_back({"sort", array({by(sort->first, sort->second)})});
    return plugin().error(request("aggregate", kWideTable, {{"query", object(query)}}));
  };
  EXPECT_EQ(refused(six, std::nullopt),
            "grouped aggregate: a stable order of the groups takes 6 sort keys (each of the 6 group_by fields), more "
            "than the 5 the server sorts by");
  EXPECT_EQ(refused(five, {{"n", true}}),
            "grouped aggregate: a stable order of the groups takes 6 sort keys (the aggregation `n`, then each of the "
            "5 group_by fields), more than the 5 the server sorts by");
}

// Metrics of JSON paths came back 0 per group as success, or failed in the
// server's words; one such statement hung the server. They are refused
// before anything but the contract's body is sent.
TEST_F(ResourceGroups, MetricsOfJsonPathsAreRefused) {
  const std::string not_exact = " is not supported: `platform_data.region` is a path in a JSON field, of which the "
                                "server computes no exact value";
  for (const char* operation : {"count_distinct", "sum", "avg", "min", "max"}) {
    for (const char* group : {"platform", "tag_mids"}) {
      SCOPED_TRACE(std::string(operation) + " by " + group);
      EXPECT_EQ(plugin().error(request(
                    "aggregate", "resources",
                    {{"query", object({{"group_by", strings({group})},
                                       {"aggregations", array({object({{"name", "m"}, {"operation", text(operation)},
                                                                       {"field", "platform_data.region"}})})}})}})),
                "grouped aggregate: `" + std::string(operation) + "` of `platform_data.region`" + not_exact);
    }
  }
  // The server still answers afterwards.
  EXPECT_EQ(count(plugin(), "resources"), resources().size());
}

}  // namespace
}  // namespace msp::e2e
