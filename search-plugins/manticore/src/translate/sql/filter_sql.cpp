// Filter trees as SQL conditions, a target of the filter walk
// (filter_target.h).
//
// The server accepts one MATCH() in a WHERE clause, and only as a part of its
// top-level AND; every other part is an attribute condition, combined freely
// with AND, OR and NOT in parentheses. So the parts of the top-level AND
// (nested "and"s there opened) are written without parentheses, the
// full-text one first, and everything below them in parentheses.
#include "translate/sql/filter_sql.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "translate/filter/filter_target.h"
#include "translate/filter/simplify.h"

namespace msp::translate {
namespace {

using request::Filter;

// The server never stores id 0.
constexpr std::string_view kNoDocument = "`id` = 0";
constexpr std::string_view kEveryDocument = "`id` != 0";

const char* const kNestedFullText = "grouped aggregate: full text under \"or\" or \"not\" cannot be expressed in SQL";
const char* const kSecondFullText = "grouped aggregate: more than one full-text part cannot be expressed in SQL";

// The comparison words of each relation, plain and negated (empty where the
// walk never negates it); "is_null" and "words" are not comparisons in SQL.
// Indexed by Relation.
struct Comparing {
  std::string_view plain;
  std::string_view negated;
};
constexpr EnumTable<Relation, Comparing> kComparing{{
    {" = ", " != "},         // equals
    {" > ", {}},             // gt
    {" >= ", {}},            // gte
    {" < ", {}},             // lt
    {" <= ", {}},            // lte
    {" IN (", " NOT IN ("},  // in
    {{}, {}},                // is_null
    {{}, {}},                // words
}};

// What joins the clauses of each junction, indexed by Junction.
constexpr EnumTable<Junction, std::string_view> kJoiners{{" AND ", " OR ", {}}};

// The first failure met in one part of the statement.
void note(Status status, std::optional<PluginError>& first) {
  if (!status && !first) first = std::move(status.error());
}

class SqlCondition final : public FilterTarget {
 public:
  explicit SqlCondition(const SqlTable& table) : table_(table) {}

  void open(Junction junction) override {
    const bool conjunct = at_top();
    if (conjunct && junction == Junction::all) {
      open_.push_back(Open{junction, true});
      return;
    }
    begin_part(conjunct);
    body_.append(junction == Junction::none ? "NOT (" : "(");
    open_.push_back(Open{junction, false});
  }
  void close(Junction) override {
    const bool top = open_.back().top;
    open_.pop_back();
    if (!top) body_.push_back(')');
  }
  void compare(const Comparison& c) override {
    if (c.relation == Relation::words) {
      full_text([&](std::string& out) -> Status {
        if (!c.value.is_string()) {
          return fail("grouped aggregate: the \"like\" value of `" + std::string(c.field) + "` is not a text");
        }
        return write_match(std::span<const std::string_view>(&c.field, 1), c.value.as_string(), out);
      });
      return;
    }
    begin_part(at_top());
    note(condition(c), body_failure_);
  }
  void match(std::span<const std::string> fields, std::string_view query) override {
    full_text([&](std::string& out) { return write_match(fields, query, out); });
  }
  void match_all() override {
    // simplify_filter folds it away.
    begin_part(at_top());
    body_.append(kEveryDocument);
  }

  // The condition, or the first failure: that more than one full-text part
  // is given before any other, then the full-text part's own, then the first
  // of the other parts in their order.
  Result<std::string> take() && {
    if (second_full_text_) return fail(kSecondFullText);
    if (full_text_failure_) return fail(std::move(*full_text_failure_));
    if (body_failure_) return fail(std::move(*body_failure_));
    if (match_.empty()) return std::move(body_);
    if (!body_.empty()) match_.append(" AND ").append(body_);
    return std::move(match_);
  }

 private:
  struct Open {
    Junction junction;
    bool top;  // an "and" among the parts of the top-level AND, which it adds to
    std::size_t parts = 0;
  };

  // Whether what is met now is a part of the top-level AND.
  bool at_top() const { return open_.empty() || open_.back().top; }

  // What goes before a part: " AND " between parts of the top-level AND,
  // the junction's joiner between its clauses.
  void begin_part(bool top) {
    if (top) {
      if (!body_.empty()) body_.append(" AND ");
      return;
    }
    Open& parent = open_.back();
    if (parent.parts++ != 0) body_.append(kJoiners[parent.junction]);
  }

  // A full-text part: the MATCH() that leads the condition when it is the
  // first part of the top-level AND to be one.
  template <class Write>
  void full_text(Write write) {
    if (!at_top()) {
      note(fail(kNestedFullText), body_failure_);
      return;
    }
    if (has_match_) {
      second_full_text_ = true;
      return;
    }
    has_match_ = true;
    note(write(match_), full_text_failure_);
  }

  // MATCH('@(fields) "words"/1')
  template <class Name>
  Status write_match(std::span<const Name> fields, std::string_view words, std::string& out) const {
    std::string query = "@(";
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (std::find(table_.fields.begin(), table_.fields.end(), fields[i]) == table_.fields.end()) {
        return fail(unknown_field(table_, fields[i]));
      }
      if (i != 0) query.push_back(',');
      query.append(fields[i]);
    }
    query.append(") ");
    query.append(full_text_words(words));
    out.append("MATCH(");
    if (auto quoted = append_sql_string(out, query); !quoted) return quoted;
    out.push_back(')');
    return {};
  }

  Status condition(const Comparison& c) {
    if (c.relation == Relation::is_null) return fail("grouped aggregate: \"exists\" cannot be expressed in SQL");
    const std::optional<std::string> field = sql_field(table_, c.field);
    if (!field) return fail(unknown_field(table_, c.field));
    body_.append(*field);
    body_.append(c.negated ? kComparing[c.relation].negated : kComparing[c.relation].plain);
    if (c.relation != Relation::in) return append_sql_scalar(body_, c.value, c.field);
    // A single value stands for a list of one, as the JSON "in" takes it.
    const std::span<const json::Value> items = c.list             ? *c.list
                                               : c.value.is_array() ? c.value.as_array()
                                                                    : std::span<const json::Value>(&c.value, 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (i != 0) body_.append(", ");
      if (auto item = append_sql_scalar(body_, items[i], c.field); !item) return item;
    }
    body_.push_back(')');
    return {};
  }

  const SqlTable& table_;
  std::vector<Open> open_;
  std::string match_;  // the MATCH() part
  std::string body_;   // every other part
  bool has_match_ = false;
  bool second_full_text_ = false;
  std::optional<PluginError> full_text_failure_;
  std::optional<PluginError> body_failure_;
};

}  // namespace

Result<std::string> translate_filter_sql(const request::Filter& filter, const SqlTable& table) {
  const Simplified simplified = simplify_filter(filter);
  if (std::holds_alternative<SelectsAll>(simplified)) return std::string();
  if (std::holds_alternative<SelectsNothing>(simplified)) return std::string(kNoDocument);
  SqlCondition condition(table);
  write_filter(std::get<Filter>(simplified), FilterForm{table.numbers}, condition);
  return std::move(condition).take();
}

}  // namespace msp::translate
