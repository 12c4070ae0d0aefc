// A JSON value read in text order: objects keep their members as written,
// duplicate keys included, for decoders that must see keys the way the text
// has them (a filter's "kind" given twice, a map that must have one key).
//
// A type of its own, never a Value: nothing that looks keys up or writes
// (Value::find, ObjectView, the writer) accepts one, so an unsorted object
// cannot meet a binary search or reach an output. `Reader::read_text_value`
// reads one, `text_object` and `text_array` gather read ones into a new one,
// and `sorted_value` turns one into the normal form. The nodes live in
// the Document the reader built them in and are valid as long as it is;
// copying a TextValue copies a view. Immutable; any number of threads may
// read one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "json/document.h"
#include "json/value.h"

namespace msp::json {

class TextValue;
struct TextMember;
template <class Node, class Item>
class TextRange;
// The elements of an array, and the members of an object (duplicates kept,
// no lookup), read in text order.
using TextElements = TextRange<Value, TextValue>;
using TextMembers = TextRange<Member, TextMember>;

class TextValue {
 public:
  TextValue() = default;

  Kind kind() const { return node_.kind(); }
  bool is_null() const { return node_.is_null(); }
  bool is_string() const { return node_.is_string(); }
  bool is_unsigned() const { return node_.is_unsigned(); }
  bool is_array() const { return node_.is_array(); }
  bool is_object() const { return node_.is_object(); }

  // Accessors; the caller checks the kind first.
  std::string_view as_string() const { return node_.as_string(); }
  std::uint64_t as_unsigned() const { return node_.as_unsigned(); }
  inline TextElements as_array() const;
  inline TextMembers as_object() const;
  // A scalar as a Value (a scalar has no order to lose). A container comes
  // out empty, of its kind, so that no text-order member ever reaches a
  // Value this way; sorted_value gives its contents.
  Value scalar() const;

 private:
  // The reader and the builders below make them; the ranges give the nodes they hold.
  friend class Reader;
  template <class Node, class Item>
  friend class TextRange;
  friend TextValue text_object(Document& doc, std::span<const TextMember> members);
  friend TextValue text_array(Document& doc, std::span<const TextValue> items);
  explicit TextValue(Value node) : node_(node) {}
  static TextValue view(const Value& node) { return TextValue(node); }
  static inline TextMember view(const Member& member);

  // Its objects' members are in text order: never handed out as a Value.
  Value node_;
};

struct TextMember {
  std::string_view key;
  TextValue value;
};

inline TextMember TextValue::view(const Member& member) { return TextMember{member.key, TextValue(member.value)}; }

// The nodes of one container of a text-order tree, each given as its view.
template <class Node, class Item>
class TextRange {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = Item;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = Item;
    explicit iterator(const Node* at) : at_(at) {}
    Item operator*() const { return TextValue::view(*at_); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    bool operator==(const iterator&) const = default;

   private:
    const Node* at_;
  };

  TextRange() = default;
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  Item operator[](std::size_t i) const { return TextValue::view(nodes_[i]); }
  iterator begin() const { return iterator(nodes_.data()); }
  iterator end() const { return iterator(nodes_.data() + nodes_.size()); }

 private:
  friend class TextValue;
  explicit TextRange(std::span<const Node> nodes) : nodes_(nodes) {}
  std::span<const Node> nodes_;
};

inline TextElements TextValue::as_array() const { return TextElements(node_.as_array()); }
inline TextMembers TextValue::as_object() const { return TextMembers(node_.as_object().members()); }

// A text-order object of members, in their order, and an array of items,
// made in doc (the nodes are copied, not what they refer to; keys must live
// as long as doc). For a decoder that gathers a value's parts one by one.
TextValue text_object(Document& doc, std::span<const TextMember> members);
TextValue text_array(Document& doc, std::span<const TextValue> items);

// The normal form of value, made in doc: every object sorted by key with the
// later of equal keys kept; strings and scalars shared, not copied. Recurses
// once per level (the reader bounds the depth).
Value sorted_value(Document& doc, const TextValue& value);

}  // namespace msp::json
