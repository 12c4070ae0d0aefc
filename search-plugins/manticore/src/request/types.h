// The records of a plugin request, as decoded from its JSON text.
//
// Plain data: every record owns its strings, lists and filter tree; its JSON
// values (condition values, sources, the patch) are views of the request's own
// document, so they live as long as the PluginRequest. Nothing is shared
// between requests. Read-only after decoding.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/document.h"
#include "json/value.h"

namespace msp::request {

// The fifteen operations, in their declared order (the meta text lists them so).
// kCount counts them: every table indexed by an enumeration here is an
// EnumTable (base/enum_table.h), which does not compile without an entry for
// each enumerator.
enum class Operation : std::uint8_t {
  describe,
  ping,
  ensure_schema,
  schema_status,
  upsert,
  patch,
  get,
  search,
  query,
  scan,
  count,
  aggregate,
  delete_,
  delete_by_query,
  truncate,
  kCount,
};


// Condition operators, in their declared order.
enum class ConditionOp : std::uint8_t { eq, ne, gt, gte, lt, lte, in, not_in, contains, exists, like, kCount };

struct Filter;

// Records that hold a json::Value view the request's document (`values`):
// move-only, like the request they belong to, so no copy outlives it unseen.
struct Condition {
  std::string field;
  ConditionOp op = ConditionOp::eq;
  json::Value value;

  Condition() = default;
  Condition(std::string f, ConditionOp o, json::Value v) : field(std::move(f)), op(o), value(v) {}
  Condition(Condition&&) = default;
  Condition& operator=(Condition&&) = default;
  Condition(const Condition&) = delete;
  Condition& operator=(const Condition&) = delete;
};
struct And {
  std::vector<Filter> clauses;
};
struct Or {
  std::vector<Filter> clauses;
};
struct Not {
  std::unique_ptr<Filter> clause;  // never null once decoded
};
struct Match {
  std::vector<std::string> fields;
  std::string query;
};
struct MatchAll {};

// The filter tree. The variant's index is the kind's index:
// condition 0, and 1, or 2, not 3, match 4, match_all 5.
struct Filter {
  std::variant<Condition, And, Or, Not, Match, MatchAll> node;

  Filter() = default;
  template <class Node>
    requires std::is_constructible_v<decltype(node), Node&&>
  Filter(Node&& n) : node(std::forward<Node>(n)) {}
  Filter(Filter&&) noexcept = default;
  Filter& operator=(Filter&&) noexcept = default;
  // Takes the nested filters apart one by one instead of recursing, so the
  // depth of a tree costs its destruction no stack.
  ~Filter();
};

struct Sort {
  std::string field;
  bool descending = false;
};

enum class AggregationOp : std::uint8_t { count, count_distinct, sum, avg, min, max, kCount };

struct Aggregation {
  std::string name;
  AggregationOp operation = AggregationOp::count;
  std::optional<std::string> field;
};

struct Query {
  std::optional<Filter> filter;
  std::vector<Sort> sort;
  bool random = false;
  std::uint64_t offset = 0;
  std::uint64_t limit = 100;
  std::vector<std::string> fields;
  std::vector<Aggregation> aggregations;
  std::vector<std::string> group_by;
  std::optional<std::string> cursor;
};

struct Document {
  std::string id;
  json::Value source;
  double score = 0.0;

  Document() = default;
  Document(std::string i, json::Value s, double sc = 0.0) : id(std::move(i)), source(s), score(sc) {}
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;
};

// Move-only: its values live in `values`, which moves with it.
struct PluginRequest {
  json::Document values;
  Operation operation = Operation::describe;
  std::string dataset;
  std::optional<std::string> id;
  std::vector<Document> documents;
  std::optional<json::Value> patch;  // JSON null is absent
  std::optional<Query> query;
};

}  // namespace msp::request
