// The grouping of a wide "or", level by level from the clauses up.
#include "translate/bool_query.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "translate/widest_or.h"

namespace msp::translate {

json::Value any_of_query(json::Document& doc, std::span<const json::Value> clauses) {
  if (clauses.size() <= kWidestOr) return bool_query(doc, "should", clauses);
  std::vector<json::Value> level(clauses.begin(), clauses.end());
  std::vector<json::Value> groups;
  while (level.size() > kWidestOr) {
    groups.clear();
    groups.reserve((level.size() + kWidestOr - 1) / kWidestOr);
    for (std::size_t start = 0; start < level.size(); start += kWidestOr) {
      const std::size_t n = std::min(kWidestOr, level.size() - start);
      groups.push_back(bool_query(doc, "should", std::span<const json::Value>(level).subspan(start, n)));
    }
    std::swap(level, groups);
  }
  return bool_query(doc, "should", level);
}

}  // namespace msp::translate
