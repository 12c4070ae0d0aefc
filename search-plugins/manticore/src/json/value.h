// The JSON value shared by every layer.
//
// A Value is null, a boolean, an unsigned 64-bit integer, a signed 64-bit
// integer, a double, a string, an array or an object. The reader produces
// unsigned integers for every integer text without a minus sign that fits, signed
// integers for negative ones that fit, and doubles for everything else, so the
// two integer kinds never overlap for read values.
//
// An Object keeps its members sorted by key, keys compared as byte strings (a
// shorter prefix first), with unique keys. Building one from members in text
// order (`Object::from_members`) keeps the later of two equal keys.
//
// Values own everything they hold; copies are deep. Destroying a value takes
// the same stack whatever its depth (bodies built from long group-by lists
// nest hundreds of thousands of levels). A Value may be read from any number of
// threads at once; writing needs exclusive access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace msp::json {

class Value;
struct Member;
using Array = std::vector<Value>;

class Object {
 public:
  Object() = default;
  // Defined below, once Member is complete (clang instantiates the vector's
  // members eagerly).
  Object(const Object&);
  Object(Object&&) noexcept;
  Object& operator=(const Object&);
  Object& operator=(Object&&) noexcept;
  ~Object();
  // Sorts members by key (stable) and keeps the later of equal keys.
  static Object from_members(std::vector<Member> members);
  // Takes members already sorted and unique, as the reader produces them;
  // debug builds check the order.
  static Object from_sorted_members(std::vector<Member> members);

  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  // Inserts in key order or replaces the value of an existing key.
  Value& set(std::string key, Value value);

  std::size_t size() const;
  bool empty() const;
  const std::vector<Member>& members() const { return members_; }
  std::vector<Member>::const_iterator begin() const;
  std::vector<Member>::const_iterator end() const;

  friend bool operator==(const Object&, const Object&);

 private:
  // Text-order construction and mutable member access for the reader.
  friend struct ObjectAccess;
  std::vector<Member> members_;
};

// GCC 12 takes the scoped enumerators Array and Object for shadows of the types
// of the same names; they live in Kind's own scope, so the warning is off here.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };
#pragma GCC diagnostic pop

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(std::uint64_t u) : v_(u) {}
  Value(std::int64_t i) : v_(i) {}
  // Plain int literals follow the reader's rule: non-negative is unsigned.
  Value(int i) {
    if (i >= 0) {
      v_ = static_cast<std::uint64_t>(i);
    } else {
      v_ = static_cast<std::int64_t>(i);
    }
  }
  Value(unsigned u) : v_(static_cast<std::uint64_t>(u)) {}
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  // Any other pointer would silently become a boolean.
  template <class T>
  Value(T*) = delete;
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Value(const Value&) = default;
  Value(Value&&) noexcept = default;
  Value& operator=(const Value&) = default;
  Value& operator=(Value&&) noexcept = default;
  ~Value() {
    if (holds_children()) release_children();
  }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_unsigned() const { return kind() == Kind::Unsigned; }
  bool is_signed() const { return kind() == Kind::Signed; }
  bool is_double() const { return kind() == Kind::Double; }
  bool is_number() const { return is_unsigned() || is_signed() || is_double(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Accessors; the caller checks the kind first.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_signed() const { return std::get<std::int64_t>(v_); }
  double as_double() const { return std::get<double>(v_); }
  // Any number converted to a double.
  double to_double() const;
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member lookup: nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  // In-place construction and unchecked access for the reader and the writer.
  friend struct ValueAccess;

  inline bool holds_children() const;
  // Empties a container's descendants level by level from a list of its own
  // instead of the recursion of the nested destructors.
  void release_children() noexcept;

  std::variant<std::nullptr_t, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

inline Object::Object(const Object&) = default;
inline Object::Object(Object&&) noexcept = default;
inline Object& Object::operator=(const Object&) = default;
inline Object& Object::operator=(Object&&) noexcept = default;
inline Object::~Object() = default;
inline std::size_t Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }
inline std::vector<Member>::const_iterator Object::begin() const { return members_.begin(); }
inline std::vector<Member>::const_iterator Object::end() const { return members_.end(); }

inline bool Value::holds_children() const {
  if (const Array* a = std::get_if<Array>(&v_)) return !a->empty();
  if (const Object* o = std::get_if<Object>(&v_)) return !o->empty();
  return false;
}

}  // namespace msp::json
