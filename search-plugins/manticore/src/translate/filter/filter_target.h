// A filter tree as the server is to read it, written into a target: the JSON
// query (filter.h) and the SQL condition (filter_sql.h) are the two targets,
// and everything they share is decided here, once, on the one walk of the
// tree (filter_walk.h):
//
// - every "or" comes in the groups of widest_or.h, as "or"s of "or"s, so a
//   target never meets more than kWidestOr clauses in one;
// - a condition comes as a comparison: the relation its operator means,
//   whether it is negated, and the value as signed_range.h holds it. A
//   condition whose truth needs no comparison (a value past the signed
//   64-bit range on an integer column) is the comparison of `id` with 0,
//   which no stored document has: "= 0" selects nothing, negated everything;
// - "exists" compares with null, whatever the condition's value;
// - with EqualsBooleans::as_numbers an "equals" compares 1 and 0 for true
//   and false (filter_form.h).
//
// A target writes what it meets in the order of the tree: open(junction),
// the clauses, close(junction); the leaves as compare(), match() (a match
// node: its fields and text) and match_all(). Pure; safe from any number of
// threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "json/value.h"
#include "request/types.h"
#include "translate/filter/filter_form.h"
#include "translate/filter/filter_walk.h"
#include "translate/filter/widest_or.h"

namespace msp::translate {

// What a comparison asks of the field: "equals" the value, a range bound,
// "in" the list, equal to null (the negation of "exists"), or the value's
// words ("like").
enum class Relation : std::uint8_t { equals, gt, gte, lt, lte, in, is_null, words, kCount };

struct Comparison {
  std::string_view field;
  Relation relation = Relation::equals;
  bool negated = false;  // the condition holds where the relation does not
  json::Value value;
  // A list made anew ("in" without the values past the range, a list of
  // doubles) compared in place of `value`; its items view the condition's.
  std::optional<std::span<const json::Value>> list;
};

class FilterTarget {
 public:
  virtual void open(Junction junction) = 0;
  virtual void close(Junction junction) = 0;
  virtual void compare(const Comparison& comparison) = 0;
  virtual void match(std::span<const std::string> fields, std::string_view query) = 0;
  virtual void match_all() = 0;

 protected:
  ~FilterTarget() = default;
};

// Walks `filter` into `target`.
void write_filter(const request::Filter& filter, const FilterForm& form, FilterTarget& target);

// An "or" of `clauses` clauses, grouped as every "or" of write_filter is;
// `clause(i)` writes clause i. For a target that spells one node as several
// alternatives.
template <class Clause>
void write_any_of(FilterTarget& target, std::size_t clauses, Clause clause) {
  const OrGroups groups(clauses);
  target.open(Junction::any);
  for (std::size_t i = 0; i < clauses; ++i) {
    for (std::size_t n = groups.opened_before(i); n > 0; --n) target.open(Junction::any);
    clause(i);
    for (std::size_t n = groups.closed_after(i); n > 0; --n) target.close(Junction::any);
  }
  target.close(Junction::any);
}

}  // namespace msp::translate
