// The JSON writer.
//
// Compact output: no spaces or line breaks. Object keys come out in the order
// the Object holds them (ascending bytes). Strings: '"' and '\' get a backslash;
// 0x08, 0x09, 0x0A, 0x0C, 0x0D are \b \t \n \f \r; every other byte below 0x20
// is \u00XX with lower-case hex; everything else (the slash, 0x7F, UTF-8) is
// copied. Integers are plain decimal. A double is written with the fewest
// significant digits that read back to the same value: plain notation when its
// decimal exponent is between -5 and 15 (an integral value ends in ".0"),
// scientific otherwise with a signed exponent (1e+16, 1.5e-7); a double that is
// not finite is written as null.
//
// Values of any depth are written with the same stack. Pure functions; safe
// from any number of threads.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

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
  // Room for n more bytes, growing geometrically.
  void make_room(std::size_t n);
  void append(std::string_view text);
  void push_back(char c) { append(std::string_view(&c, 1)); }
  // Appends a copy of its own n bytes at offset `from`.
  void append_own(std::size_t from, std::size_t n);
  // Puts text before what is written, moving that in place (a large text is
  // grown by remapping, not copied into a second buffer).
  void prepend(std::string_view text);
  // Keeps the first n bytes.
  void truncate(std::size_t n) {
    if (n < size_) size_ = n;
  }
  void clear() { size_ = 0; }
  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // The text with a NUL after it, now the caller's to free(); this is left
  // empty. Null only when there was nothing yet and memory ran out.
  char* release() noexcept;

 private:
  friend struct MallocTextAccess;  // the writer's sink fills it in place
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;  // not counting the byte kept for the NUL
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
