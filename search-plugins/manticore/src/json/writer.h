// The JSON writer: every text the plugin writes goes through it.
//
// Compact output: no spaces or line breaks. Strings: '"' and '\' get a backslash;
// 0x08, 0x09, 0x0A, 0x0C, 0x0D are \b \t \n \f \r; every other byte below 0x20
// is \u00XX with lower-case hex; everything else (the slash, 0x7F, UTF-8) is
// copied. Keys are strings and escaped the same way. Integers are plain
// decimal. A double is written with the fewest significant digits that read
// back to the same value: plain notation when its decimal exponent is between
// -5 and 15 (an integral value ends in ".0"), scientific otherwise with a
// signed exponent (1e+16, 1.5e-7); a double that is not finite is written as
// null.
//
// `Writer` streams one value into a text: objects and arrays opened and
// closed, keys, and values (scalars, or whole Values, whose objects come out
// in the order they hold, ascending). Keys of a streamed object must ascend,
// as in every object the plugin builds; an object opened with its declared
// keys (a record encoded directly: the response envelope, the meta text)
// keeps that order instead. Debug builds check the order and the shape (a key
// before each member value, closes matching opens) and abort on a fault.
//
// A Writer is used by one thread; the free functions are pure and safe from
// any number of threads. Values of any depth are written with the same stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace msp::json {

// A text in memory from malloc, grown with realloc, for handing over to a C
// caller who releases it with free(). Writing into it throws std::bad_alloc
// when memory runs out, as writing into a string does.
class MallocText {
 public:
  MallocText() = default;
  ~MallocText();
  MallocText(const MallocText&) = delete;
  MallocText& operator=(const MallocText&) = delete;
  MallocText(MallocText&& other) noexcept;
  MallocText& operator=(MallocText&& other) noexcept;

  void reserve(std::size_t capacity);
  // Room for n bytes before the text, kept while it is written, so that a
  // prepend of exactly n bytes moves nothing (a text handed over inside a
  // frame of known head), and room for `capacity` bytes of text, in one
  // allocation. Only before anything is written.
  void reserve_front(std::size_t n, std::size_t capacity = 0);
  // Room for n more bytes, growing geometrically.
  void make_room(std::size_t n);
  void append(std::string_view text);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Puts text before what is written: into the room kept in front when it
  // fits, else moving what is written in place (a large text is grown by
  // remapping, not copied into a second buffer).
  void prepend(std::string_view text);
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // The text with a NUL after it, now the caller's to free(); this is left
  // empty. Null only when there was nothing yet and memory ran out.
  char* release() noexcept;

 private:
  friend struct MallocTextAccess;  // the Writer fills it in place
  char* data_ = nullptr;      // the text; the buffer starts front_ bytes before it
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // from data_ on, not counting the byte kept for the NUL
  std::size_t front_ = 0;     // room before the text

  char* buffer() const { return data_ - front_; }
  // The text moved to the buffer's start, the room in front given to the end.
  void drop_front() noexcept;
};

// A key as the Writer takes it. A literal is looked at when compiling: a key
// without a byte to escape is then copied as it is, no scan at run time.
// Immediate, like Value's literal constructor, so a char buffer does not
// compile here; any other text comes as a string_view and is escaped when
// written.
class Key {
 public:
  template <std::size_t N>
  consteval Key(const char (&literal)[N]) : text_(literal, N - 1), plain_(true) {
    if (literal[N - 1] != '\0') throw "a string literal ends with its NUL";
    for (char c : text_) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\') plain_ = false;
    }
  }
  constexpr Key(std::string_view text) : text_(text), plain_(false) {}

  constexpr std::string_view text() const { return text_; }
  // No byte of it needs escaping (known for literals only).
  constexpr bool plain() const { return plain_; }

 private:
  std::string_view text_;
  bool plain_;
};

// Streams one JSON value into a text, appended after what the text holds.
// The text is complete when the Writer is destroyed (until then its length is
// not final: keep the Writer in a scope of its own and read the text after).
// A comma goes before every element and member but the first of its
// container. Writing into a MallocText throws std::bad_alloc when memory runs
// out, as writing into a string does.
class Writer {
 public:
  explicit Writer(MallocText& out);
  explicit Writer(std::string& out);
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // An object whose keys ascend (byte order, each greater than the one before).
  void begin_object();
  // A record's object: its keys in the order of `declared`, any of them left
  // out. `declared` must outlive the object.
  void begin_object(std::span<const std::string_view> declared);
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member, escaped like any string.
  void key(Key key);

  // Values: each is one element of the open array, the value of the member
  // whose key was written last, or the writer's one value.
  void value(const Value& value);  // strings read without escapes are copied without a scan
  void null();
  void boolean(bool b);
  void number(std::uint64_t n);
  void number(std::int64_t n);
  void number(double d);
  void string(std::string_view text);
  // A string holding the decimal digits of n (written as they are: digits
  // need no escaping).
  void decimal_string(std::uint64_t n);
  void decimal_string(std::int64_t n);

  // Bytes written so far; right after a key, or before anything, the offset
  // at which the next value starts.
  std::size_t size() const { return static_cast<std::size_t>(p_ - base_); }
  // The value again: the bytes [from, to) of this writer's own output, a
  // value written before (as `size()` told before and after it).
  void repeat(std::size_t from, std::size_t to);
  // A value already written as compact JSON text. Into a MallocText it
  // becomes the output in place: what the text holds so far moves in front of
  // it, and the value's bytes are not copied into a second buffer. Into a
  // string it is appended.
  void value_text(MallocText&& json);
  // A value already written as JSON text (one value, checked by the caller),
  // copied as it is: a text whose exact bytes matter, such as what a user wrote.
  void value_text(std::string_view json);

 private:
  friend struct WriterAccess;  // the writing routines fill the room in place
  struct Level;

  void open(char bracket, bool object);
  void close(char bracket);
  void before_value();
  void after_value() {
    comma_ = true;
    if (depth_ == 0) finish();
  }
  void finish();
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - p_) < n) grow(n);
    return p_;
  }
  void grow(std::size_t n);
  void leave_inline(std::size_t n);
  void settle();  // sets the target's length to what is written
  void reset(char* base, std::size_t used, std::size_t size);

  char* base_ = nullptr;  // [base_, p_) is written, [p_, end_) is room
  char* p_ = nullptr;
  char* end_ = nullptr;
  MallocText* text_ = nullptr;  // the target: one of the two
  std::string* string_ = nullptr;
  bool comma_ = false;  // a value was written in the open container: a comma before the next
  std::size_t depth_ = 0;  // open containers
  std::vector<Level> levels_;  // the open containers, kept by debug builds only
  // A MallocText without memory is written here first: a short text costs
  // one allocation of its size, and the head of `value_text` none.
  char inline_[64];
};

void write(const Value& value, std::string& out);
void write(const Value& value, MallocText& out);
std::string to_string(const Value& value);

// One string in double quotes with the escaping above.
void write_string(std::string_view text, std::string& out);
void write_string(std::string_view text, MallocText& out);
// One double by the rules above.
void write_double(double value, std::string& out);
void write_double(double value, MallocText& out);

}  // namespace msp::json
