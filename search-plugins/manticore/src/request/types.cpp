#include "request/types.h"

#include <utility>
#include <vector>

namespace msp::request {
namespace {

bool has_clauses(const Filter& f) {
  if (const auto* a = std::get_if<And>(&f.node)) return !a->clauses.empty();
  if (const auto* o = std::get_if<Or>(&f.node)) return !o->clauses.empty();
  if (const auto* n = std::get_if<Not>(&f.node)) return n->clause != nullptr;
  return false;
}

// Moves the clauses of f to the end of `out`; f keeps none.
void take_clauses(Filter& f, std::vector<Filter>& out) {
  std::vector<Filter>* clauses = nullptr;
  if (auto* a = std::get_if<And>(&f.node)) clauses = &a->clauses;
  if (auto* o = std::get_if<Or>(&f.node)) clauses = &o->clauses;
  if (clauses != nullptr) {
    for (Filter& c : *clauses) out.push_back(std::move(c));
    clauses->clear();
  } else if (auto* n = std::get_if<Not>(&f.node); n != nullptr && n->clause != nullptr) {
    out.push_back(std::move(*n->clause));
    n->clause.reset();
  }
}

}  // namespace

Filter::~Filter() {
  if (!has_clauses(*this)) return;
  try {
    std::vector<Filter> pending;
    take_clauses(*this, pending);
    while (!pending.empty()) {
      Filter next = std::move(pending.back());
      pending.pop_back();
      take_clauses(next, pending);
    }  // each one goes here without clauses of its own
  } catch (...) {
    // Memory ran out: what is left goes the recursive way.
  }
}

}  // namespace msp::request
