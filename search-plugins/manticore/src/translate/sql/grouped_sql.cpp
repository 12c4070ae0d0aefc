// The grouped aggregation statement and the mapping of its answer.
#include "translate/sql/grouped_sql.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/enum_table.h"
#include "json/one_key.h"
#include "json/writer.h"
#include "request/aggregations.h"
#include "request/effective_offset.h"
#include "translate/sql/aggregate_fields.h"
#include "translate/sql/filter_sql.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;
using request::Aggregation;
using request::AggregationOp;
using request::Query;

// The most keys the server sorts by ("too many sort-by attributes; maximum
// count is 5" past them).
constexpr std::size_t kMostSortKeys = 5;

constexpr std::string_view kDocCount = "doc_count";

// SQL functions by AggregationOp (a count is the group's COUNT(*) itself, never a column of its own).
constexpr EnumTable<AggregationOp, std::string_view> kFunctions{
    {"COUNT(*)", "COUNT(DISTINCT ", "SUM(", "AVG(", "MIN(", "MAX("}};

// The result column of each effective aggregation: doc_count for counts, else
// v<n>, one column per distinct function and field.
std::vector<std::string> value_aliases(const std::vector<const Aggregation*>& effective) {
  std::vector<std::string> aliases;
  aliases.reserve(effective.size());
  std::size_t columns = 0;
  for (std::size_t i = 0; i < effective.size(); ++i) {
    const Aggregation& a = *effective[i];
    if (counts_documents(a)) {
      aliases.emplace_back(kDocCount);
      continue;
    }
    std::size_t same = 0;
    while (same < i && (counts_documents(*effective[same]) || effective[same]->operation != a.operation ||
                        aggregated_field(*effective[same]) != aggregated_field(a))) {
      ++same;
    }
    aliases.push_back(same < i ? aliases[same] : "v" + std::to_string(columns++));
  }
  return aliases;
}

std::string key_alias(std::size_t level) { return "k" + std::to_string(level); }

std::string_view direction(bool descending) { return descending ? " DESC" : " ASC"; }

// The order terms of the group keys: each key's field (GROUPBY(), which
// ORDER BY cannot name, by its alias).
std::vector<std::string> key_order(const Query& query, const SqlTable& table) {
  std::vector<std::string> terms;
  for (std::size_t i = 0; i < query.group_by.size(); ++i) {
    const bool by_value = query.group_by.size() == 1 && is_multi_field(table, query.group_by[i]);
    terms.push_back(by_value ? key_alias(i) : sql_field(table, query.group_by[i]).value_or(key_alias(i)));
  }
  return terms;
}

void append_keys(std::string& sql, const std::vector<std::string>& keys, std::string_view dir) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) sql.append(", ");
    sql.append(keys[i]);
    sql.append(dir);
  }
}

PluginError too_many_sort_keys(std::size_t keys, const std::string* aggregation) {
  std::string message = "grouped aggregate: a stable order of the groups takes ";
  message.append(std::to_string(keys + (aggregation != nullptr ? 1 : 0)));
  message.append(" sort keys (");
  if (aggregation != nullptr) {
    message.append("the aggregation `");
    message.append(*aggregation);
    message.append("`, then ");
  }
  message.append("each of the ");
  message.append(std::to_string(keys));
  message.append(" group_by fields), more than the 5 the server sorts by");
  return PluginError{std::move(message)};
}

// ORDER BY: the keys, or the aggregation the first sort key names and then
// the keys, for a total order; at most kMostSortKeys terms.
Status append_order(std::string& sql, const Query& query, const SqlTable& table,
                    const std::vector<const Aggregation*>& effective, const std::vector<std::string>& aliases) {
  const std::vector<std::string> levels = key_order(query, table);
  sql.append(" ORDER BY ");
  const request::Sort* first = query.sort.empty() ? nullptr : &query.sort.front();
  if (first == nullptr ||
      std::find(query.group_by.begin(), query.group_by.end(), first->field) != query.group_by.end()) {
    if (levels.size() > kMostSortKeys) return fail(too_many_sort_keys(levels.size(), nullptr));
    append_keys(sql, levels, first == nullptr ? " ASC" : direction(first->descending));
    return {};
  }
  for (std::size_t i = 0; i < effective.size(); ++i) {
    if (effective[i]->name != first->field) continue;
    if (levels.size() + 1 > kMostSortKeys) return fail(too_many_sort_keys(levels.size(), &first->field));
    sql.append(aliases[i]);
    sql.append(direction(first->descending));
    sql.append(", ");
    append_keys(sql, levels, " ASC");
    return {};
  }
  return fail("grouped aggregate: groups cannot be ordered by `" + first->field +
              "`, which is neither a group_by field nor an aggregation name");
}

// The bound statement's value: COUNT(*), or the sum of the product of
// (1 + LENGTH(key)) over the keys that may give a document several groups.
std::string bound_value(const Query& query, const SqlTable& table) {
  std::string product;
  for (const std::string& g : query.group_by) {
    if (!may_hold_several(field_kind(table, g))) continue;
    if (!product.empty()) product.append(" * ");
    product.append("(1 + LENGTH(");
    product.append(sql_field(table, g).value_or(g));
    product.append("))");
  }
  return product.empty() ? std::string("COUNT(*)") : "SUM(" + product + ")";
}

// A group key of one answer row; a boolean's 0 or 1 made false or true.
Value key_value(const Value& row, const std::string& alias, bool is_bool) {
  const Value* key = row.find(alias);
  if (key == nullptr) return Value();
  if (is_bool && key->is_unsigned()) return Value(key->as_unsigned() != 0);
  return *key;
}

// The nested layout, built in one pass over the rows without recursion: the
// outer buckets still open (one per level but the innermost, each with its
// key and the finished buckets of the next level) on a list of their own.
class NestedBuckets {
 public:
  NestedBuckets(Document& doc, const std::vector<std::string>& group_by) : doc_(doc), group_by_(group_by) {}

  // One row's innermost bucket under its keys (one per level); the levels
  // from the first whose key differs from the open bucket's start anew.
  void add(const std::vector<Value>& keys, std::span<const Member> members) {
    const std::size_t levels = group_by_.size();
    std::size_t same = 0;
    while (same < open_.size() && same + 1 < levels && open_[same].key == keys[same]) ++same;
    close_down_to(same);
    for (std::size_t i = open_.size(); i + 1 < levels; ++i) open_.push_back(Open{keys[i], {}});
    inner_.clear();
    inner_.push_back(Member{"key", keys[levels - 1]});
    inner_.insert(inner_.end(), members.begin(), members.end());
    // Sorted once; a later equal name replaces an earlier one.
    children().push_back(doc_.object(inner_));
  }

  // {group_by[0]: {"buckets": [...]}} of every row added, or {} for none.
  Value finish() {
    close_down_to(0);
    if (top_.empty()) return empty_object(doc_);
    return one_key(doc_, group_by_[0], one_key(doc_, "buckets", doc_.array(top_)));
  }

 private:
  struct Open {
    Value key;
    std::vector<Value> buckets;  // the finished buckets of the next level
  };

  // Where a finished bucket of the deepest level not yet closed goes.
  std::vector<Value>& children() { return open_.empty() ? top_ : open_.back().buckets; }

  // Closes the open buckets of the levels from `level` in: each becomes
  // {"key":k, group_by[level + 1]: {"buckets":[...]}} in the level above.
  void close_down_to(std::size_t level) {
    while (open_.size() > level) {
      Open closing = std::move(open_.back());
      open_.pop_back();
      const std::string& next = group_by_[open_.size() + 1];
      const Member members[] = {{"key", closing.key}, {next, one_key(doc_, "buckets", doc_.array(closing.buckets))}};
      children().push_back(doc_.object(members));
    }
  }

  Document& doc_;
  const std::vector<std::string>& group_by_;
  std::vector<Open> open_;
  std::vector<Value> top_;
  std::vector<Member> inner_;
};

}  // namespace

Result<GroupedStatements> build_grouped_statements(const request::Query& query, const SqlTable& table) {
  const std::vector<const Aggregation*> effective = effective_aggregations(query);
  const std::vector<std::string> aliases = value_aliases(effective);
  const std::size_t levels = query.group_by.size();

  std::string sql = "SELECT ";
  std::string group_by;
  for (std::size_t i = 0; i < levels; ++i) {
    const std::optional<std::string> field = sql_field(table, query.group_by[i]);
    if (!field) return fail(unknown_field(table, query.group_by[i]));
    // Grouped by a multi-value field, a group stands for one of its values,
    // which only GROUPBY() names (the field itself holds a document's list).
    sql.append(levels == 1 && is_multi_field(table, query.group_by[i]) ? std::string("GROUPBY()") : *field);
    sql.append(" AS ");
    sql.append(key_alias(i));
    sql.append(", ");
    if (i != 0) group_by.append(", ");
    group_by.append(*field);
  }
  sql.append("COUNT(*) AS doc_count");

  std::optional<std::string_view> distinct_field;
  for (std::size_t i = 0; i < effective.size(); ++i) {
    const Aggregation& a = *effective[i];
    // Every aggregated name is checked, also those a count does not need.
    const std::optional<std::string> field = sql_field(table, aggregated_field(a));
    if (!field) return fail(unknown_field(table, aggregated_field(a)));
    if (auto exact = check_value_field(a, table, "grouped aggregate", false); !exact) return propagate(exact);
    if (counts_documents(a) || std::find(aliases.begin(), aliases.begin() + static_cast<std::ptrdiff_t>(i),
                                         aliases[i]) != aliases.begin() + static_cast<std::ptrdiff_t>(i)) {
      continue;  // the group's count, or a column already selected
    }
    if (a.operation == AggregationOp::count_distinct) {
      // The server computes one distinct count per statement.
      if (distinct_field && *distinct_field != aggregated_field(a)) {
        return fail("grouped aggregate: distinct counts of two fields (`" + std::string(*distinct_field) + "`, `" +
                    std::string(aggregated_field(a)) + "`) cannot be computed in one statement");
      }
      distinct_field = aggregated_field(a);
    }
    sql.append(", ");
    sql.append(kFunctions[a.operation]);
    sql.append(*field);
    sql.append(") AS ");
    sql.append(aliases[i]);
  }

  std::string from = " FROM ";
  from.append(table.name);
  if (query.filter) {
    Result<std::string> where = translate_filter_sql(*query.filter, table);
    if (!where) return propagate(where);
    if (!where->empty()) {
      from.append(" WHERE ");
      from.append(*where);
    }
  }
  sql.append(from);
  sql.append(" GROUP BY ");
  sql.append(group_by);
  if (auto ordered = append_order(sql, query, table, effective, aliases); !ordered) return propagate(ordered);
  return GroupedStatements{"SELECT " + bound_value(query, table) + from, std::move(sql)};
}

Result<std::uint64_t> read_group_bound(const json::Value& answer) {
  const auto unreadable = [&] {
    return fail(PluginError::decoding("grouped aggregate: the server's answer gives no number of groups: " +
                                       json::to_string(answer)));
  };
  if (!answer.is_array() || answer.as_array().empty()) return unreadable();
  const Value* data = answer.as_array()[0].find("data");
  if (data == nullptr || !data->is_array()) return unreadable();
  if (data->as_array().empty()) return std::uint64_t{0};
  const Value& row = data->as_array()[0];
  if (!row.is_object() || row.as_object().size() != 1) return unreadable();
  const Value& value = row.as_object().begin()->value;
  if (value.is_null()) return std::uint64_t{0};
  if (value.is_unsigned()) return value.as_unsigned();
  if (value.is_signed() && value.as_signed() >= 0) return static_cast<std::uint64_t>(value.as_signed());
  return unreadable();
}

Result<std::optional<std::string>> grouped_page(const GroupedStatements& statements, const request::Query& query,
                                                std::uint64_t groups) {
  const std::uint64_t offset = request::effective_offset(query);
  if (query.limit == 0 || offset >= groups) return std::optional<std::string>();
  if (groups > kMostGroups) {
    return fail("grouped aggregate: the matches may form " + std::to_string(groups) +
                " groups, more than the " + std::to_string(kMostGroups) + " the server ranks in one statement");
  }
  std::string sql = statements.select;
  sql.append(" LIMIT ");
  sql.append(std::to_string(offset));
  sql.append(", ");
  sql.append(std::to_string(std::min(query.limit, groups - offset)));
  sql.append(" OPTION max_matches=");
  sql.append(std::to_string(groups));
  sql.append(", accurate_aggregation=1");
  return std::optional<std::string>(std::move(sql));
}

json::Document map_grouped_answer(json::Document answer, const request::Query& query, const SqlTable& table) {
  const std::vector<const Aggregation*> effective = effective_aggregations(query);
  const std::vector<std::string> aliases = value_aliases(effective);
  const std::size_t levels = query.group_by.size();

  const Value root = answer.root();
  const Value result_set = root.is_array() && !root.as_array().empty() ? root.as_array()[0] : root;
  const Value* data = result_set.find("data");
  const std::span<const Value> found = data != nullptr && data->is_array() ? data->as_array() : std::span<const Value>();
  std::vector<std::string> key_aliases;
  std::vector<bool> bool_keys;
  for (std::size_t i = 0; i < levels; ++i) {
    key_aliases.push_back(key_alias(i));
    bool_keys.push_back(is_bool_field(table, query.group_by[i]));
  }

  std::vector<Value> rows;
  rows.reserve(found.size());
  NestedBuckets nested(answer, query.group_by);
  std::vector<Value> keys(levels);
  std::vector<Member> row;
  std::vector<Member> metrics;
  for (const Value& r : found) {
    row.clear();
    metrics.clear();
    for (std::size_t i = 0; i < levels; ++i) {
      keys[i] = key_value(r, key_aliases[i], bool_keys[i]);
      row.push_back(Member{query.group_by[i], keys[i]});
    }
    const Value* doc_count = r.find(kDocCount);
    metrics.push_back(Member{kDocCount, doc_count == nullptr ? Value() : *doc_count});
    for (std::size_t i = 0; i < effective.size(); ++i) {
      const Value* v = r.find(aliases[i]);
      const Value value = v == nullptr ? Value() : *v;
      row.push_back(Member{effective[i]->name, value});
      metrics.push_back(Member{effective[i]->name, one_key(answer, "value", value)});
    }
    // Sorted once; an aggregation named like a group-by field replaces its key.
    rows.push_back(answer.object(row));
    if (levels != 0) nested.add(keys, metrics);
  }

  const Value aggregations = levels == 0 ? empty_object(answer) : nested.finish();
  const Member members[] = {{"aggregations", aggregations}, {"rows", answer.array(rows)}};
  answer.set_root(answer.sorted_object(members));
  return answer;
}

json::Document empty_grouped_result() {
  Document doc;
  const Member members[] = {{"aggregations", empty_object(doc)}, {"rows", doc.array(std::span<const Value>())}};
  doc.set_root(doc.sorted_object(members));
  return doc;
}

}  // namespace msp::translate
