// The one walk of a filter tree: every translation of a filter and its
// simplification are visitors of walk_filter, which alone knows the tree's
// kinds of node and the order they are met in.
//
// The visitor meets each node before the nodes below it and the clauses of a
// junction in their order: a leaf as condition(c), match(m) or match_all(),
// an "and", "or" or "not" as open(junction, clauses), its clauses, then
// close(junction). The walk keeps its place on the heap, not in recursion,
// so a tree's depth costs no stack. A visitor that builds its result from
// the clauses' results up keeps them in a ClauseStack. Reads the tree only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "request/types.h"

namespace msp::translate {

// The junctions of a filter tree: "and", "or" and "not".
enum class Junction : std::uint8_t { all, any, none, kCount };

template <class V>
concept FilterVisitor = requires(V v, const request::Condition& c, const request::Match& m, Junction j) {
  v.open(j, std::size_t{});
  v.close(j);
  v.condition(c);
  v.match(m);
  v.match_all();
};

template <FilterVisitor Visitor>
void walk_filter(const request::Filter& root, Visitor& visitor) {
  struct Open {
    Junction junction;
    std::span<const request::Filter> clauses;
    std::size_t next = 0;  // the next clause to meet
  };
  std::vector<Open> open;
  // Meets one node; a junction is left open for its clauses. A filter kind
  // without its case here does not compile.
  struct Meet {
    Visitor& visitor;
    std::vector<Open>& open;
    void junction(Junction j, std::span<const request::Filter> clauses) const {
      visitor.open(j, clauses.size());
      open.push_back(Open{j, clauses});
    }
    void operator()(const request::Condition& c) const { visitor.condition(c); }
    void operator()(const request::And& a) const { junction(Junction::all, a.clauses); }
    void operator()(const request::Or& o) const { junction(Junction::any, o.clauses); }
    void operator()(const request::Not& n) const { junction(Junction::none, {n.clause.get(), 1}); }
    void operator()(const request::Match& m) const { visitor.match(m); }
    void operator()(const request::MatchAll&) const { visitor.match_all(); }
  };
  const Meet meet{visitor, open};
  const request::Filter* next = &root;
  while (next != nullptr) {
    std::visit(meet, next->node);
    next = nullptr;
    while (!open.empty()) {
      Open& top = open.back();
      if (top.next < top.clauses.size()) {
        next = &top.clauses[top.next++];
        break;
      }
      const Junction closed = top.junction;
      open.pop_back();
      visitor.close(closed);
    }
  }
}

// The results of the clauses met so far, for a visitor that builds bottom-up:
// open() marks where a junction's clauses start, clauses() are the results
// since that mark, close(result) puts the junction's result in their place.
template <class R>
class ClauseStack {
 public:
  // A leaf's result, made in place.
  template <class... Args>
  void push(Args&&... args) {
    results_.emplace_back(std::forward<Args>(args)...);
  }
  void open() { starts_.push_back(results_.size()); }
  std::span<R> clauses() { return std::span<R>(results_).subspan(starts_.back()); }
  void close(R result) {
    results_.erase(results_.begin() + static_cast<std::ptrdiff_t>(starts_.back()), results_.end());
    starts_.pop_back();
    results_.push_back(std::move(result));
  }
  // The root's result, once the walk is over.
  R take() { return std::move(results_.back()); }

 private:
  std::vector<R> results_;
  std::vector<std::size_t> starts_;
};

}  // namespace msp::translate
