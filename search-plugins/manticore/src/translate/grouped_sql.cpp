// The grouped aggregation statement and the mapping of its answer.
#include "translate/grouped_sql.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "request/effective_offset.h"
#include "translate/aggregations.h"
#include "translate/filter_sql.h"
#include "translate/one_key.h"
#include "translate/saturating_add.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;
using request::Aggregation;
using request::AggregationOp;
using request::Query;

// The most matches the server keeps for one statement: its max_matches is a
// signed 32-bit number (a larger one is refused, a larger LIMIT offset wraps).
constexpr std::uint64_t kMostMatches = 2'147'483'647;

constexpr std::string_view kDocCount = "doc_count";

// SQL functions by AggregationOp (a count is the group's COUNT(*) itself, never a column of its own).
constexpr std::array<std::string_view, 6> kFunctions = {"COUNT(*)", "COUNT(DISTINCT ", "SUM(", "AVG(", "MIN(", "MAX("};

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

Status append_order(std::string& sql, const Query& query, const SqlTable& table,
                    const std::vector<const Aggregation*>& effective, const std::vector<std::string>& aliases) {
  const std::vector<std::string> levels = key_order(query, table);
  sql.append(" ORDER BY ");
  if (query.sort.empty()) {
    append_keys(sql, levels, " ASC");
    return {};
  }
  const request::Sort& first = query.sort.front();
  if (std::find(query.group_by.begin(), query.group_by.end(), first.field) != query.group_by.end()) {
    append_keys(sql, levels, direction(first.descending));
    return {};
  }
  for (std::size_t i = 0; i < effective.size(); ++i) {
    if (effective[i]->name != first.field) continue;
    sql.append(aliases[i]);
    sql.append(direction(first.descending));
    sql.append(", ");
    append_keys(sql, levels, " ASC");
    return {};
  }
  return fail("grouped aggregate: groups cannot be ordered by `" + first.field +
              "`, which is neither a group_by field nor an aggregation name");
}

// A group key of one answer row; a boolean's 0 or 1 made false or true.
Value key_value(const Value& row, const std::string& alias, bool is_bool) {
  const Value* key = row.find(alias);
  if (key == nullptr) return Value();
  if (is_bool && key->is_unsigned()) return Value(key->as_unsigned() != 0);
  return *key;
}

// A bucket of the nested layout under construction.
struct Bucket {
  Value key;
  std::vector<Member> members;  // innermost: doc_count and the metrics
  std::vector<Bucket> inner;
};

Value bucket_list(Document& doc, const std::vector<Bucket>& buckets, const Query& query, std::size_t level);

Value bucket_value(Document& doc, const Bucket& bucket, const Query& query, std::size_t level) {
  std::vector<Member> members;
  members.push_back(Member{"key", bucket.key});
  if (level + 1 < query.group_by.size()) {
    members.push_back(Member{query.group_by[level + 1], bucket_list(doc, bucket.inner, query, level + 1)});
  } else {
    members.insert(members.end(), bucket.members.begin(), bucket.members.end());
  }
  return doc.object(members);
}

// {"buckets":[...]}
Value bucket_list(Document& doc, const std::vector<Bucket>& buckets, const Query& query, std::size_t level) {
  std::vector<Value> values;
  values.reserve(buckets.size());
  for (const Bucket& b : buckets) values.push_back(bucket_value(doc, b, query, level));
  return one_key(doc, "buckets", doc.array(values));
}

}  // namespace

Result<std::optional<std::string>> build_grouped_statement(const request::Query& query, const SqlTable& table) {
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
    sql.append(kFunctions[static_cast<std::size_t>(a.operation)]);
    sql.append(*field);
    sql.append(") AS ");
    sql.append(aliases[i]);
  }

  sql.append(" FROM ");
  sql.append(table.name);
  if (query.filter) {
    Result<std::string> where = translate_filter_sql(*query.filter, table);
    if (!where) return propagate(where);
    if (!where->empty()) {
      sql.append(" WHERE ");
      sql.append(*where);
    }
  }
  sql.append(" GROUP BY ");
  sql.append(group_by);
  if (auto ordered = append_order(sql, query, table, effective, aliases); !ordered) return propagate(ordered);

  const std::uint64_t offset = request::effective_offset(query);
  if (query.limit == 0 || offset >= kMostMatches) return std::optional<std::string>();
  const std::uint64_t limit = std::min(query.limit, kMostMatches - offset);
  sql.append(" LIMIT ");
  sql.append(std::to_string(offset));
  sql.append(", ");
  sql.append(std::to_string(limit));
  sql.append(" OPTION max_matches=");
  sql.append(std::to_string(saturating_add(offset, limit)));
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
  std::vector<Bucket> top;
  std::vector<Member> row;
  for (const Value& r : found) {
    row.clear();
    std::vector<Bucket>* level = &top;
    for (std::size_t i = 0; i < levels; ++i) {
      const Value key = key_value(r, key_aliases[i], bool_keys[i]);
      row.push_back(Member{query.group_by[i], key});
      // Consecutive rows of equal outer keys share their bucket; every row
      // has an innermost bucket of its own.
      if (i + 1 == levels || level->empty() || !(level->back().key == key)) level->push_back(Bucket{key, {}, {}});
      if (i + 1 < levels) level = &level->back().inner;
    }
    const Value* doc_count = r.find(kDocCount);
    Bucket& innermost = level->back();
    innermost.members.push_back(Member{kDocCount, doc_count == nullptr ? Value() : *doc_count});
    for (std::size_t i = 0; i < effective.size(); ++i) {
      const Value* v = r.find(aliases[i]);
      const Value value = v == nullptr ? Value() : *v;
      row.push_back(Member{effective[i]->name, value});
      innermost.members.push_back(Member{effective[i]->name, one_key(answer, "value", value)});
    }
    // Sorted once; an aggregation named like a group-by field replaces its key.
    rows.push_back(answer.object(row));
  }

  const Value aggregations =
      levels == 0 || top.empty() ? empty_object(answer) : one_key(answer, query.group_by[0], bucket_list(answer, top, query, 0));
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
