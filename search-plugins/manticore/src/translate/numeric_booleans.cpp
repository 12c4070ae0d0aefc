// The rewrite walks the body's own objects and arrays (built sorted) and
// copies only the nodes on the way to a changed condition; condition values
// and everything else stay views of the original body.
#include "translate/numeric_booleans.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;

struct Rewritten {
  Value value;
  bool changed;
};

// One node on the way down: its clauses (elements or member values) are
// visited before it is finished.
struct Frame {
  Value node;
  bool in_equals;      // the compared value of an "equals" condition
  bool equals_object;  // {F:V,...} under "equals": its values are compared values
  std::size_t next;    // the next child to visit
  std::size_t base;    // where the children's results start
};

std::size_t children_of(const Value& node) {
  if (node.is_array()) return node.as_array().size();
  if (node.is_object()) return node.as_object().size();
  return 0;
}

}  // namespace

// A loop, not a recursion: a body nests three levels per filter level, so
// its depth must cost no stack.
std::optional<json::Document> with_numeric_booleans(const json::Document& body) {
  Document doc;
  doc.view(body);
  std::vector<Frame> frames{{body.root(), false, false, 0, 0}};
  std::vector<Rewritten> results;
  while (!frames.empty()) {
    Frame& top = frames.back();
    const Value node = top.node;
    const std::size_t count = children_of(node);
    if (top.next < count) {
      const std::size_t i = top.next++;
      Frame child{Value(), false, false, 0, results.size()};
      if (node.is_array()) {
        child.node = node.as_array()[i];
      } else {
        const Member& m = node.as_object().members()[i];
        child.node = m.value;
        child.in_equals = top.equals_object;
        child.equals_object = !top.equals_object && m.key == "equals" && m.value.is_object();
      }
      frames.push_back(child);
      continue;
    }
    const Frame done = frames.back();
    frames.pop_back();
    Rewritten result{done.node, false};
    if (done.in_equals && node.is_bool()) {
      result = {Value(std::uint64_t{node.as_bool() ? 1u : 0u}), true};
    } else if (count != 0) {
      const Rewritten* children = results.data() + done.base;
      const bool changed = std::any_of(children, children + count, [](const Rewritten& r) { return r.changed; });
      if (changed && node.is_array()) {
        std::vector<Value> items;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i) items.push_back(children[i].value);
        result = {doc.array(items), true};
      } else if (changed) {
        std::vector<Member> members(node.as_object().begin(), node.as_object().end());
        for (std::size_t i = 0; i < count; ++i) members[i].value = children[i].value;
        result = {doc.sorted_object(members), true};
      }
    }
    results.resize(done.base);
    results.push_back(result);
  }
  if (!results.back().changed) return std::nullopt;
  doc.set_root(results.back().value);
  return doc;
}

}  // namespace msp::translate
