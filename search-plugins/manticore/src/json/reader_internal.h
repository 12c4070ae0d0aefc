// Internals shared by the reader's source files.
//
// Fault names the reader's fault descriptions (the texts live in one table in
// reader_faults.cpp). ReaderAccess holds the scanning routines; it is a friend
// of Reader so that they reach its state without appearing in the public
// header. Not part of the json layer's interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "json/reader.h"

namespace msp::json {

// The reader's fault descriptions; their texts are kFaultText in reader_faults.cpp.
enum class Fault : std::uint8_t {
  EofList,
  EofObject,
  EofString,
  EofValue,
  ExpectedColon,
  ExpectedListComma,
  ExpectedObjectComma,
  ExpectedIdent,
  ExpectedValue,
  ExpectedQuote,
  InvalidEscape,
  InvalidNumber,
  NumberOutOfRange,
  InvalidUnicode,
  ControlCharacter,
  KeyMustBeString,
  LoneLeadingSurrogate,
  TrailingComma,
  TrailingCharacters,
  UnexpectedEndOfHexEscape,
  RecursionLimit,
};

std::string_view fault_text(Fault f);

// "{message} at line {L} column {C}" for byte offset i of text.
PluginError positioned(std::string_view text, std::size_t i, std::string_view message);

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

struct ReaderAccess {
  static PluginError fault(const Reader& r, Fault f) { return r.error(fault_text(f)); }
  static PluginError peek_fault(const Reader& r, Fault f) { return r.peek_error(fault_text(f)); }
  // Moves the reader to pos and fails there.
  static std::unexpected<PluginError> fail_at(Reader& r, std::size_t pos, Fault f) {
    r.pos_ = pos;
    return std::unexpected(fault(r, f));
  }

  // reader_strings.cpp. A string at '"': with Store the unescaped text (a view
  // of the input when there is no escape, else of the scratch buffer); without
  // Store the string is only checked.
  template <bool Store>
  static Result<std::string_view> string(Reader& r);
  // The code point of a \u escape whose four digits start at pos, joining a
  // surrogate pair; advances pos past everything read.
  static Result<std::uint32_t> unicode_escape(Reader& r, std::size_t& pos);
  // Checks the UTF-8 sequence whose lead byte (>= 0x80) is at pos; returns the
  // offset after it.
  static Result<std::size_t> utf8_sequence(Reader& r, std::size_t pos);

  // reader_numbers.cpp. A number at '-' or a digit.
  static Result<Value> number(Reader& r);

  // reader.cpp.
  static Result<Value> literal(Reader& r);
  static Result<bool> member_start(Reader& r, bool& first);
  static Status enter(Reader& r);
  template <Reader::ObjectOrder Order>
  static Result<Value> value(Reader& r);
  static Status skip(Reader& r);
};

}  // namespace msp::json
