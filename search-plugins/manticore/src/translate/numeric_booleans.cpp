// The rewrite walks the body's own objects and arrays (built sorted) and
// copies only the nodes on the way to a changed condition; condition values
// and everything else stay views of the original body.
#include "translate/numeric_booleans.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;

// The node with its "equals" booleans as numbers, made in `doc` when something
// below it changed (`changed` is then set); the node itself otherwise. Depth
// is the query's, bounded by the request reader's nesting limit.
Value rewrite(Document& doc, const Value& node, bool in_equals, bool& changed) {
  if (in_equals && node.is_bool()) {
    changed = true;
    return Value(std::uint64_t{node.as_bool() ? 1u : 0u});
  }
  if (node.is_array()) {
    bool below = false;
    std::vector<Value> items;
    items.reserve(node.as_array().size());
    for (const Value& item : node.as_array()) items.push_back(rewrite(doc, item, false, below));
    if (!below) return node;
    changed = true;
    return doc.array(items);
  }
  if (!node.is_object()) return node;
  bool below = false;
  std::vector<Member> members;
  members.reserve(node.as_object().size());
  for (const Member& m : node.as_object()) {
    // {"equals":{F:V}}: V is the compared value.
    if (m.key == "equals" && m.value.is_object()) {
      std::vector<Member> compared;
      bool value_changed = false;
      for (const Member& c : m.value.as_object()) {
        compared.push_back(Member{c.key, rewrite(doc, c.value, true, value_changed)});
      }
      if (value_changed) {
        below = true;
        members.push_back(Member{m.key, doc.sorted_object(compared)});
        continue;
      }
      members.push_back(m);
      continue;
    }
    members.push_back(Member{m.key, rewrite(doc, m.value, false, below)});
  }
  if (!below) return node;
  changed = true;
  return doc.sorted_object(members);
}

}  // namespace

std::optional<json::Document> with_numeric_booleans(const json::Value& body) {
  Document doc;
  bool changed = false;
  const Value root = rewrite(doc, body, false, changed);
  if (!changed) return std::nullopt;
  doc.set_root(root);
  return doc;
}

}  // namespace msp::translate
