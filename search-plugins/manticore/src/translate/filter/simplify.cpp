// The simplification of a filter tree: a walk that builds the tree again
// from its clauses up, folding what selects everything or nothing.

#include "translate/filter/simplify.h"

#include <memory>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"
#include "translate/filter/filter_walk.h"

namespace msp::translate {
namespace {

using json::Value;
using request::ConditionOp;
using request::Filter;

bool is_empty_array(const Value& v) { return v.is_array() && v.as_array().empty(); }

// And folds towards "nothing", Or towards "all": an `Absorbing` clause
// decides, `Neutral` clauses are dropped, and no clause left means `Neutral`.
template <class Node, class Absorbing, class Neutral>
Simplified simplify_junction(std::span<Simplified> clauses) {
  std::vector<Filter> kept;
  kept.reserve(clauses.size());
  for (Simplified& s : clauses) {
    if (std::holds_alternative<Absorbing>(s)) return Absorbing{};
    if (std::holds_alternative<Neutral>(s)) continue;
    kept.push_back(std::move(std::get<Filter>(s)));
  }
  if (kept.empty()) return Neutral{};
  return Filter{Node{std::move(kept)}};
}

// The simplified tree, built from the clauses up.
class Simplifier {
 public:
  void open(Junction, std::size_t) { built_.open(); }
  void close(Junction junction) { built_.close(folded(junction, built_.clauses())); }
  void condition(const request::Condition& c) {
    if (c.op == ConditionOp::in && is_empty_array(c.value)) {
      built_.push(SelectsNothing{});
    } else if (c.op == ConditionOp::not_in && is_empty_array(c.value)) {
      built_.push(SelectsAll{});
    } else {
      // A condition of its own, viewing the same value (the request's).
      built_.push(Filter{request::Condition{c.field, c.op, c.value}});
    }
  }
  void match(const request::Match& m) {
    if (m.fields.empty()) {
      built_.push(SelectsNothing{});
    } else {
      built_.push(Filter{m});
    }
  }
  void match_all() { built_.push(SelectsAll{}); }

  Simplified take() { return built_.take(); }

 private:
  static Simplified folded(Junction junction, std::span<Simplified> clauses) {
    if (junction == Junction::all) return simplify_junction<request::And, SelectsNothing, SelectsAll>(clauses);
    if (junction == Junction::any) return simplify_junction<request::Or, SelectsAll, SelectsNothing>(clauses);
    Simplified& inner = clauses[0];  // "not"
    if (std::holds_alternative<SelectsNothing>(inner)) return SelectsAll{};
    if (std::holds_alternative<SelectsAll>(inner)) return SelectsNothing{};
    return Filter{request::Not{std::make_unique<Filter>(std::move(std::get<Filter>(inner)))}};
  }

  ClauseStack<Simplified> built_;
};

}  // namespace

Simplified simplify_filter(const request::Filter& filter) {
  Simplifier simplifier;
  walk_filter(filter, simplifier);
  return simplifier.take();
}

}  // namespace msp::translate
