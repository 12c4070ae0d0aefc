// The reader's fault descriptions and the position suffix of its messages.

#include <charconv>
#include <cstring>
#include <string>

#include "base/enum_table.h"
#include "json/reader_faults.h"
#include "json/reader_internal.h"

namespace msp::json {

namespace {

// Looked up by the enumerator itself, so the entries must stay in the order of Fault's
// enumerators.
constexpr EnumTable<Fault, std::string_view> kFaultText{{
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
    "memory budget exceeded",
}};

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view fault_text(Fault f) { return kFaultText[f]; }

PluginError positioned(std::string_view text, std::size_t i, std::string_view message, std::size_t line,
                       std::size_t column) {
  // Before the text's first line feed, columns go on from the origin's.
  std::size_t line_start = 0;
  bool first_line = true;
  const char* base = text.data();
  const char* p = base;
  const char* end = base + i;
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) break;
    ++line;
    first_line = false;
    p = static_cast<const char*>(nl) + 1;
    // A line feed that is the last byte read leaves line_start equal to i, which reports column 0
    // of the new line.
    line_start = static_cast<std::size_t>(p - base);
  }
  std::string out;
  out.reserve(message.size() + 48);
  out.append(message);
  // A 64-bit size has at most 20 digits, so to_chars cannot run out of room and its error code
  // goes unchecked.
  char buf[24];
  out.append(" at line ");
  auto r = std::to_chars(buf, buf + sizeof buf, line);
  out.append(buf, r.ptr);
  out.append(" column ");
  r = std::to_chars(buf, buf + sizeof buf, first_line ? column + i : i - line_start);
  out.append(buf, r.ptr);
  return PluginError{std::move(out)};
}

}  // namespace msp::json
