// The normal form of a value read in text order.

#include "json/text_value.h"

#include <vector>

#include "json/value_access.h"

namespace msp::json {

// Gathers text-order nodes into containers in a Document and turns a text-order tree into the
// normal form. sorted_value rebuilds from the leaves up, so each nested object is in normal form
// before its parent is made. scalar gives a container out empty, which is why sorted_value handles
// arrays and objects itself before calling it.
Value TextValue::scalar() const {
  if (node_.is_array()) return ValueAccess::array(nullptr, 0);
  if (node_.is_object()) return ValueAccess::object(nullptr, 0);
  return node_;
}

TextValue text_object(Document& doc, std::span<const TextMember> members) {
  // Empty input allocates nothing: the node gets a null pointer and count 0.
  Member* out = members.empty() ? nullptr : ValueAccess::members(doc, members.size());
  for (std::size_t i = 0; i < members.size(); ++i) out[i] = Member{members[i].key, members[i].value.node_};
  return TextValue(ValueAccess::object(out, members.size()));
}

TextValue text_array(Document& doc, std::span<const TextValue> items) {
  Value* out = items.empty() ? nullptr : ValueAccess::values(doc, items.size());
  for (std::size_t i = 0; i < items.size(); ++i) out[i] = items[i].node_;
  return TextValue(ValueAccess::array(out, items.size()));
}

Value sorted_value(Document& doc, const TextValue& value) {
  if (value.is_array()) {
    const TextElements items = value.as_array();
    Value* out = ValueAccess::values(doc, items.size());
    for (std::size_t i = 0; i < items.size(); ++i) out[i] = sorted_value(doc, items[i]);
    return ValueAccess::array(out, items.size());
  }
  if (!value.is_object()) return value.scalar();
  // Filled in text order, since the later of equal keys must win: {"b":1,"a":2,"b":3} becomes a:2,
  // b:3. doc.object does the sorting and dropping.
  std::vector<Member> members;
  members.reserve(value.as_object().size());
  for (const TextMember m : value.as_object()) members.push_back(Member{m.key, sorted_value(doc, m.value)});
  return doc.object(members);
}

}  // namespace msp::json
