// The reader's fault descriptions: the first part of every message the JSON
// reader fails with ("{description} at line {L} column {C}"). Decoders built on
// the Reader that report the same fault take its text from here, so each text
// is written once. Constant; safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace msp::json {

// Their texts are kFaultText in reader_faults.cpp, indexed by the fault;
// kCount counts them (base/enum_table.h).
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
  // Not a fault of the text: reading it would take more memory than the
  // caller allowed (see parse_owned).
  MemoryBudget,
  kCount,
};

// "EOF while parsing a value" for Fault::EofValue, and so on.
std::string_view fault_text(Fault f);

}  // namespace msp::json
