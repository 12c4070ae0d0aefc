// Making Value nodes in place: the one path for the Document's builders and
// the reader. Not part of the json layer's interface.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string_view>

#include "json/document.h"
#include "json/value.h"

namespace msp::json {

struct ValueAccess {
  // A string node viewing `bytes`, which must live as long as the node; very
  // long strings keep their length in `doc`. `plain`: the bytes need no
  // escaping (a string read without escapes).
  static Value string(Document& doc, std::string_view bytes, bool plain = false) {
    Value v;
    v.kind_ = Kind::String;
    v.plain_ = plain;
    if (bytes.size() >= Value::kLongString) {
      auto* held = static_cast<std::string_view*>(doc.allocate(sizeof(std::string_view)));
      ::new (held) std::string_view(bytes);
      v.size_ = Value::kLongString;
      v.word_.long_string = held;
    } else {
      v.size_ = static_cast<std::uint32_t>(bytes.size());
      v.word_.s = bytes.data();
    }
    return v;
  }
  static Value array(const Value* items, std::size_t count) {
    Value v;
    v.kind_ = Kind::Array;
    v.size_ = checked_count(count);
    v.word_.items = items;
    return v;
  }
  // An object node; its members are sorted unless the reader builds a text-order tree
  // (json/text_value.h), which never hands its nodes out as Values.
  static Value object(const Member* members, std::size_t count) {
    Value v;
    v.kind_ = Kind::Object;
    v.size_ = checked_count(count);
    v.word_.members = members;
    return v;
  }
  static bool plain(const Value& v) { return v.plain_; }
  // The storage a string, array or object refers to (a long string: its held
  // view); nullptr for scalars and empty values.
  static const void* storage(const Value& v) {
    switch (v.kind_) {
      case Kind::String:
        return v.size_ == Value::kLongString ? static_cast<const void*>(v.word_.long_string) : v.word_.s;
      case Kind::Array:
        return v.word_.items;
      case Kind::Object:
        return v.word_.members;
      default:
        return nullptr;
    }
  }
  static bool key_plain(const Value& v) { return v.key_plain_; }
  static Value with_key_plain(Value v, bool key_plain) {
    v.key_plain_ = key_plain;
    return v;
  }
  // Uninitialized room for n nodes or members in doc.
  static Value* values(Document& doc, std::size_t n) {
    return static_cast<Value*>(doc.allocate(n * sizeof(Value)));
  }
  static Member* members(Document& doc, std::size_t n) {
    return static_cast<Member*>(doc.allocate(n * sizeof(Member)));
  }

 private:
  static std::uint32_t checked_count(std::size_t count) {
    // Four billion nodes take 64 GiB; no text the plugin accepts holds as many.
    if (count >= Value::kLongString) throw std::length_error("json container too large");
    return static_cast<std::uint32_t>(count);
  }
};

}  // namespace msp::json
