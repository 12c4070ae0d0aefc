// The JSON value shared by every layer: a view of one node of a Document.
//
// A Value is null, a boolean, an unsigned 64-bit integer, a signed 64-bit
// integer, a double, a string, an array or an object. The reader produces
// unsigned integers for every integer text without a minus sign that fits,
// signed integers for negative ones that fit, and doubles for everything else,
// so the two integer kinds never overlap for read values.
//
// A Value is a 16-byte node: its kind, flags, a length and one word of payload (the
// number itself, or a pointer to the string's bytes, the array's elements or
// the object's members). It owns nothing: strings, elements and members live in
// the Document that made the value (json/document.h) or in static storage, and
// a Value, with every view it gives (strings, element spans, objects), is valid
// exactly as long as that storage. Scalars need no storage at all. Copying a
// Value copies the node, never what it refers to.
//
// An object's members are sorted by key, keys compared as byte strings (a
// shorter prefix first), with unique keys; `as_object` gives them with lookup.
// Objects in text order with duplicates kept are not Values: see
// json/text_value.h.
//
// Values are immutable once made; any number of threads may read them at once.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace msp::json {

// GCC 12 takes the scoped enumerators Array and Object for shadows of types of
// the same names elsewhere; they live in Kind's own scope, so the warning is off.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
enum class Kind : std::uint8_t { Null, Bool, Unsigned, Signed, Double, String, Array, Object };
#pragma GCC diagnostic pop

struct Member;
class ObjectView;

class Value {
 public:
  constexpr Value() = default;
  constexpr Value(std::nullptr_t) {}
  constexpr Value(bool b) : kind_(Kind::Bool) { word_.b = b; }
  constexpr Value(std::uint64_t u) : kind_(Kind::Unsigned) { word_.u = u; }
  constexpr Value(std::int64_t i) : kind_(Kind::Signed) { word_.i = i; }
  // Plain int literals follow the reader's rule: non-negative is unsigned.
  constexpr Value(int i) : kind_(i >= 0 ? Kind::Unsigned : Kind::Signed) {
    if (i >= 0) {
      word_.u = static_cast<std::uint64_t>(i);
    } else {
      word_.i = i;
    }
  }
  constexpr Value(unsigned u) : kind_(Kind::Unsigned) { word_.u = u; }
  constexpr Value(double d) : kind_(Kind::Double) { word_.d = d; }
  // A string literal, viewed where it stands (static storage). Strings of any
  // other storage are made by a Document. Immediate, so only a constant array
  // of static storage compiles: a char buffer on the stack or in the heap does
  // not, nor one without its terminating NUL.
  template <std::size_t N>
  consteval Value(const char (&literal)[N]) : kind_(Kind::String), size_(N - 1) {
    if (literal[N - 1] != '\0') throw "a string literal ends with its NUL";
    word_.s = literal;
  }
  // Any other pointer would silently become a boolean (this overload is the
  // better match for every object pointer, and it does not compile).
  Value(const void*) = delete;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::Null; }
  bool is_bool() const { return kind_ == Kind::Bool; }
  bool is_unsigned() const { return kind_ == Kind::Unsigned; }
  bool is_signed() const { return kind_ == Kind::Signed; }
  bool is_double() const { return kind_ == Kind::Double; }
  bool is_number() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed || kind_ == Kind::Double; }
  bool is_string() const { return kind_ == Kind::String; }
  bool is_array() const { return kind_ == Kind::Array; }
  bool is_object() const { return kind_ == Kind::Object; }

  // Accessors; the caller checks the kind first.
  bool as_bool() const { return word_.b; }
  std::uint64_t as_unsigned() const { return word_.u; }
  std::int64_t as_signed() const { return word_.i; }
  double as_double() const { return word_.d; }
  // Any number converted to a double; 0 for anything else.
  double to_double() const;
  inline std::string_view as_string() const;
  std::span<const Value> as_array() const { return {word_.items, size_}; }
  inline ObjectView as_object() const;

  // Member lookup: nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;

  // Deep comparison; objects compare member by member in their order.
  friend bool operator==(const Value& a, const Value& b);

 private:
  // Making nodes in place: the Document and the reader.
  friend struct ValueAccess;

  Kind kind_ = Kind::Null;
  // Unused; set, so that the kind, the flags and this byte are one 32-bit
  // word that every node's construction stores at once (the reader makes
  // millions of nodes).
  std::uint8_t spare_ = 0;
  // A string read without escapes: it holds no byte the writer escapes ('"',
  // '\\', control bytes are never unescaped in a text), so it is copied as is.
  bool plain_ = false;
  // The same for the key of the member this value belongs to, set only by the
  // reader on the members it makes (every builder that places a value under a
  // key clears it).
  bool key_plain_ = false;
  // Strings longer than this limit keep their length beside their bytes.
  static constexpr std::uint32_t kLongString = 0xFFFFFFFF;
  std::uint32_t size_ = 0;  // bytes of a string, elements of an array, members of an object
  union Word {
    bool b;
    std::uint64_t u;
    std::int64_t i;
    double d;
    const char* s;
    const Value* items;
    const Member* members;
    const std::string_view* long_string;
  } word_{.u = 0};
};

struct Member {
  std::string_view key;
  Value value;
  friend bool operator==(const Member& a, const Member& b) { return a.key == b.key && a.value == b.value; }
};

static_assert(sizeof(Value) == 16, "a node is two words");

// The members of an object: ascending, unique keys, found by key.
class ObjectView {
 public:
  ObjectView() = default;
  explicit ObjectView(std::span<const Member> members) : members_(members) {}

  std::size_t size() const { return members_.size(); }
  bool empty() const { return members_.empty(); }
  std::span<const Member> members() const { return members_; }
  const Member* begin() const { return members_.data(); }
  const Member* end() const { return members_.data() + members_.size(); }
  const Value* find(std::string_view key) const;

 private:
  std::span<const Member> members_;
};

inline std::string_view Value::as_string() const {
  if (size_ == kLongString) return *word_.long_string;
  return {word_.s, size_};
}
inline ObjectView Value::as_object() const { return ObjectView({word_.members, size_}); }

static_assert(std::endian::native == std::endian::little, "common_prefix reads words little-endian");

// How many leading bytes a and b share, eight bytes at a time (keys are short:
// no library call). The last bytes of a common length of eight or more are
// compared as the word that ends there, overlapping the word before it.
inline std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n < 8) {
    std::size_t i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
  }
  for (std::size_t i = 0;; i += 8) {
    if (i + 8 > n) {
      if (i == n) return n;
      i = n - 8;
    }
    std::uint64_t x;
    std::uint64_t y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    // Little-endian: the lowest differing bit is in the first differing byte.
    if (x != y) return i + static_cast<std::size_t>(__builtin_ctzll(x ^ y) >> 3);
    if (i + 8 == n) return n;
  }
}

// Keys compare as strings of unsigned bytes, a shorter prefix first.
inline bool key_less(std::string_view a, std::string_view b) {
  const std::size_t i = common_prefix(a, b);
  if (i < a.size() && i < b.size()) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  return a.size() < b.size();
}

// Equal keys. Up to sixteen bytes (nearly every key) as two words that may
// overlap, with no loop; longer ones a word at a time.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  if (n > 16) return common_prefix(a, b) == n;
  const auto differ = [&a, &b](std::size_t at, auto word) {
    decltype(word) x;
    decltype(word) y;
    std::memcpy(&x, a.data() + at, sizeof word);
    std::memcpy(&y, b.data() + at, sizeof word);
    return x ^ y;
  };
  if (n >= 8) return (differ(0, std::uint64_t{}) | differ(n - 8, std::uint64_t{})) == 0;
  if (n >= 4) return (differ(0, std::uint32_t{}) | differ(n - 4, std::uint32_t{})) == 0;
  if (n == 0) return true;
  // One to three bytes: the first, the middle and the last are all of them.
  return (differ(0, std::uint8_t{}) | differ(n / 2, std::uint8_t{}) | differ(n - 1, std::uint8_t{})) == 0;
}

}  // namespace msp::json
