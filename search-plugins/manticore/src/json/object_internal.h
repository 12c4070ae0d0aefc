// Internals of Object and Value shared by value.cpp, the reader and the writer.
//
// Keys compare as strings of unsigned bytes, a shorter prefix first.
// ObjectAccess is the one path that builds an Object in text order (duplicates
// kept) and reaches its members mutably; only the reader and `normalize` use it.
// ValueAccess constructs a Value's content in place and reads it without the
// checks of the public accessors (the caller has switched on the kind).
#pragma once

#include <cstring>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.h"

namespace msp::json {

inline bool key_less(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  int c = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  return c < 0 || (c == 0 && a.size() < b.size());
}

// Puts members read in text order into the normal form: ascending keys, the
// later of two equal keys kept.
void sort_members(std::vector<Member>& members);

struct ObjectAccess {
  static Object from_text_order(std::vector<Member> members) {
    Object o;
    o.members_ = std::move(members);
    return o;
  }
  static std::vector<Member>& members(Object& o) { return o.members_; }
};

struct ValueAccess {
  template <class T, class... Args>
  static T& emplace(Value& v, Args&&... args) {
    return v.v_.template emplace<T>(std::forward<Args>(args)...);
  }
  template <class T>
  static const T& get(const Value& v) {
    return *std::get_if<T>(&v.v_);
  }
};

}  // namespace msp::json
