// The walk of a filter into a target: "or"s grouped, conditions read.
#include "translate/filter/filter_target.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/enum_table.h"
#include "translate/filter/signed_range.h"

namespace msp::translate {
namespace {

using json::Value;
using request::ConditionOp;

struct Reading {
  Relation relation;
  bool negated;
};

// What each condition operator asks, indexed by ConditionOp.
constexpr EnumTable<ConditionOp, Reading> kReadings{{
    {Relation::equals, false},   // eq
    {Relation::equals, true},    // ne
    {Relation::gt, false},       // gt
    {Relation::gte, false},      // gte
    {Relation::lt, false},       // lt
    {Relation::lte, false},      // lte
    {Relation::in, false},       // in
    {Relation::in, true},        // not_in
    {Relation::equals, false},   // contains
    {Relation::is_null, true},   // exists: "has a value"
    {Relation::words, false},    // like
}};

// The visitor of walk_filter that hands the target what it writes.
class Writer {
 public:
  Writer(const FilterForm& form, FilterTarget& target) : form_(form), target_(target) {}

  void open(Junction junction, std::size_t clauses) {
    begin_clause();
    // Only an "or" is grouped.
    open_.push_back(Open{OrGroups(junction == Junction::any ? clauses : 0)});
    target_.open(junction);
  }
  void close(Junction junction) {
    open_.pop_back();
    target_.close(junction);
    end_clause();
  }
  void condition(const request::Condition& c) {
    begin_clause();
    const HeldCondition held = held_condition(c, form_.numbers);
    target_.compare(comparison(c, held));
    end_clause();
  }
  void match(const request::Match& m) {
    begin_clause();
    target_.match(m.fields, m.query);
    end_clause();
  }
  void match_all() {
    begin_clause();
    target_.match_all();
    end_clause();
  }

 private:
  struct Open {
    OrGroups groups;
    std::size_t next = 0;  // the clause met next
  };

  // The groups of the enclosing "or" that begin with the clause met now,
  // and those that end with it.
  void begin_clause() {
    if (open_.empty()) return;
    const Open& o = open_.back();
    for (std::size_t n = o.groups.opened_before(o.next); n > 0; --n) target_.open(Junction::any);
  }
  void end_clause() {
    if (open_.empty()) return;
    Open& o = open_.back();
    for (std::size_t n = o.groups.closed_after(o.next); n > 0; --n) target_.close(Junction::any);
    ++o.next;
  }

  // The comparison of a condition as held; its list views `held`'s.
  Comparison comparison(const request::Condition& c, const HeldCondition& held) const {
    if (held.truth != HeldCondition::Truth::compare) {
      return Comparison{"id", Relation::equals, held.truth == HeldCondition::Truth::everything, Value(0), std::nullopt};
    }
    const Reading reading = kReadings[held.op];
    Value value = held.value;
    if (reading.relation == Relation::is_null) {
      value = Value(nullptr);
    } else if (reading.relation == Relation::equals && form_.booleans == EqualsBooleans::as_numbers &&
               value.is_bool()) {
      value = Value(std::uint64_t{value.as_bool() ? 1u : 0u});
    }
    Comparison comparison{c.field, reading.relation, reading.negated, value, std::nullopt};
    if (held.list) comparison.list = std::span<const Value>(*held.list);
    return comparison;
  }

  const FilterForm& form_;
  FilterTarget& target_;
  std::vector<Open> open_;
};

}  // namespace

void write_filter(const request::Filter& filter, const FilterForm& form, FilterTarget& target) {
  Writer writer(form, target);
  walk_filter(filter, writer);
}

}  // namespace msp::translate
