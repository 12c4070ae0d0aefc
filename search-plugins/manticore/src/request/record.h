// The one decoder of records: the request's own (PluginRequest, Query, Sort,
// Aggregation, Document) read straight from the text, and the filter variants
// read from buffered values. Both feed the same engine, `decode_fields`, with
// a table of member rules; only the input differs.
//
// Object form: members in any order; unknown keys skipped (still checked for
// well-formedness when streaming); a key seen twice is "duplicate field `k`";
// after the closing brace the first missing required member is "missing field
// `k`". Array form: members positionally in declaration order; trailing
// optional members may be left out; a missing required one is "invalid length
// {n}, expected {shape}"; extra elements are the input's to refuse (the
// reader's "trailing characters" when streaming, an invalid length for
// buffered values). Any other value is "invalid type: {found}, expected
// struct {Name}".
//
// The required members of every record come first in declaration order, so a
// shape only counts them. Members left out keep the record's defaults.
// Not thread-safe (drives one input).
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "json/reader.h"
#include "request/messages.h"
#include "request/scalars.h"

namespace msp::request {

// One member: its JSON key and the decoder of its value into the record,
// reading from the input's argument (the Reader, or a buffered value).
template <class Arg, class T>
struct FieldRule {
  std::string_view key;
  Status (*decode)(Arg&, T&);
  bool required = false;
};

// The rules of records read straight from the text.
template <class T>
using MemberRule = FieldRule<json::Reader, T>;

struct RecordShape {
  std::string_view expecting;  // "struct Sort"
  std::size_t members;         // of its table: the positional form's length
  std::size_t required;        // members [0, required) must be given
};

// The engine marks the members it has seen in one word.
using SeenMask = std::uint32_t;

// The shape of the record `expecting` names, from its member table: the
// required members must come first, and there are at most as many members
// as the engine's mask has bits. Immediate, so a table that breaks either
// rule does not compile.
template <class Arg, class T, std::size_t N>
consteval RecordShape record_shape(std::string_view expecting, const FieldRule<Arg, T> (&rules)[N]) {
  static_assert(N <= sizeof(SeenMask) * 8, "a record has at most as many members as the seen mask has bits");
  std::size_t required = 0;
  while (required < N && rules[required].required) ++required;
  for (std::size_t i = required; i < N; ++i) {
    if (rules[i].required) throw "the required members of a record come first";
  }
  return RecordShape{expecting, N, required};
}

// The input concept of the engine below, met by StreamInput here and by the
// buffered filter input (filter_content.cpp): form() is '{', '[' or another
// byte for the value at hand; begin_object / next_key (nullopt once the object
// is done) / skip_member or enter_member (then the rule decodes from arg());
// begin_array / next_element / end_array(rules) (extra elements are the
// input's to refuse); and the failures not_a_record, duplicate, missing,
// too_short, made with or without a position as the input's faults are.
//
// The input of records read straight from the text: positioned failures
// made where the fault is found.
class StreamInput {
 public:
  using Arg = json::Reader;
  explicit StreamInput(json::Reader& r) : r_(r) {}

  int form() { return r_.peek_ws(); }
  PluginError not_a_record(std::string_view expecting) { return invalid_type_here(r_, expecting); }
  Status begin_object() { return r_.begin_object(); }
  // Nullopt once the closing brace is consumed.
  Result<std::optional<std::string_view>> next_key(bool& first) {
    auto key = r_.next_key(first);
    if (key && !*key) {
      if (auto done = r_.end_object(); !done) return propagate(done);
    }
    return key;
  }
  Status skip_member() {
    if (auto done = r_.read_colon(); !done) return done;
    r_.peek_ws();
    return r_.skip_value();
  }
  Status enter_member() { return r_.read_colon(); }
  PluginError duplicate(std::string_view key) {
    // Reported where the record's end would have been looked for.
    r_.peek_ws();
    return r_.error(duplicate_field(key));
  }
  PluginError missing(std::string_view key) { return r_.error(missing_field(key)); }
  Status begin_array() { return r_.begin_array(); }
  Result<bool> next_element(bool& first) { return r_.next_element(first); }
  Status too_short(std::size_t n, const RecordShape& shape) {
    if (auto done = r_.end_array(); !done) return done;
    return r_.fail_here(invalid_length(n, record_with_elements(shape.expecting, shape.members)));
  }
  Status end_array(std::size_t) { return r_.end_array(); }
  json::Reader& arg() { return r_; }

  // Unit variants (request/unit_variant.h), out of line in record.cpp.
  PluginError not_a_unit_variant();
  Result<std::string_view> variant_name() { return r_.read_string(); }
  Result<std::string_view> variant_key();
  PluginError unknown_name(std::string_view name, std::span<const std::string_view> names) {
    return r_.error(unknown_variant(name, names));
  }
  Status unit_value();

 protected:
  json::Reader& r_;
};

template <class In, class T>
Status decode_fields(In& in, const RecordShape& shape, std::span<const FieldRule<typename In::Arg, T>> rules,
                     T& out) {
  assert(rules.size() == shape.members && "a record's shape is made from its own table");
  const int form = in.form();
  if (form == '{') {
    if (auto done = in.begin_object(); !done) return propagate(done);
    SeenMask seen = 0;
    bool first = true;
    for (;;) {
      auto key = in.next_key(first);
      if (!key) return propagate(key);
      if (!*key) break;
      std::size_t i = 0;
      while (i < rules.size() && rules[i].key != **key) ++i;
      if (i == rules.size()) {
        if (auto done = in.skip_member(); !done) return propagate(done);
        continue;
      }
      const SeenMask bit = SeenMask{1} << i;
      if ((seen & bit) != 0) return fail(in.duplicate(rules[i].key));
      seen |= bit;
      if (auto done = in.enter_member(); !done) return propagate(done);
      if (auto done = rules[i].decode(in.arg(), out); !done) return propagate(done);
    }
    for (std::size_t i = 0; i < shape.required; ++i) {
      if ((seen & (SeenMask{1} << i)) == 0) return fail(in.missing(rules[i].key));
    }
    return {};
  }
  if (form == '[') {
    if (auto done = in.begin_array(); !done) return propagate(done);
    bool first = true;
    for (std::size_t i = 0; i < rules.size(); ++i) {
      auto more = in.next_element(first);
      if (!more) return propagate(more);
      if (!*more) {
        if (i < shape.required) return in.too_short(i, shape);
        break;
      }
      if (auto done = rules[i].decode(in.arg(), out); !done) return propagate(done);
    }
    return in.end_array(rules.size());
  }
  return fail(in.not_a_record(shape.expecting));
}

template <class T>
Status decode_record(json::Reader& r, const RecordShape& shape, std::span<const MemberRule<T>> members, T& out) {
  StreamInput in(r);
  return decode_fields(in, shape, members, out);
}

}  // namespace msp::request
