// Lookup, conversion and comparison of values.

#include "json/value.h"

#include <algorithm>

namespace msp::json {

// Converts numbers, finds members by key and compares whole trees. Value::find passes to
// ObjectView::find, a binary search that needs members ascending by key_less. Comparison recurses
// through the elements and members, once per level of nesting.
double Value::to_double() const {
  switch (kind_) {
    case Kind::Unsigned:
      // Integers above 2^53 may round: 9007199254740993 gives 9007199254740992.
      return static_cast<double>(word_.u);
    case Kind::Signed:
      return static_cast<double>(word_.i);
    case Kind::Double:
      return word_.d;
    default:
      return 0.0;
  }
}

const Value* Value::find(std::string_view key) const {
  if (kind_ != Kind::Object) return nullptr;
  return as_object().find(key);
}

const Value* ObjectView::find(std::string_view key) const {
  const Member* it = std::lower_bound(begin(), end(), key,
                                      [](const Member& m, std::string_view k) { return key_less(m.key, k); });
  // The search stops at the first key not less than the wanted one: with "a" and "c", looking for
  // "b" lands on "c".
  if (it != end() && it->key == key) return &it->value;
  return nullptr;
}

bool operator==(const Value& a, const Value& b) {
  // Numbers of different kinds are never equal: unsigned 1 differs from double 1.0.
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case Kind::Null:
      return true;
    case Kind::Bool:
      return a.word_.b == b.word_.b;
    case Kind::Unsigned:
      return a.word_.u == b.word_.u;
    case Kind::Signed:
      return a.word_.i == b.word_.i;
    case Kind::Double:
      return a.word_.d == b.word_.d;
    case Kind::String:
      return a.as_string() == b.as_string();
    case Kind::Array: {
      const std::span<const Value> x = a.as_array();
      const std::span<const Value> y = b.as_array();
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
    case Kind::Object: {
      const std::span<const Member> x = a.as_object().members();
      const std::span<const Member> y = b.as_object().members();
      // Both sides are sorted with unique keys, so the order in the text doesn't matter; differing
      // sizes compare unequal.
      return std::equal(x.begin(), x.end(), y.begin(), y.end());
    }
  }
  return false;
}

}  // namespace msp::json
