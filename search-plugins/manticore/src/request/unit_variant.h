// The one decoder of unit enumerations (Operation, AggregationOp, a
// condition's operator), over any input of the record engine's concept
// (request/record.h) that also reads the variant's parts: a string naming the
// variant, or an object whose one key names it and whose value is a unit.
//
// The input says what a unit is and makes the failures (with or without a
// position); the name is looked up before the unit is read, so an unknown
// name is the fault reported first. Not thread-safe (drives one input).
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "base/result.h"
#include "request/names.h"

namespace msp::request {

// The index of the variant's name in `names`.
template <class In>
Result<std::size_t> decode_unit_variant(In& in, std::span<const std::string_view> names) {
  const int form = in.form();
  if (form != '"' && form != '{') return fail(in.not_a_unit_variant());
  auto name = form == '"' ? in.variant_name() : in.variant_key();
  if (!name) return propagate(name);
  auto index = find_name(names, *name);
  if (!index) return fail(in.unknown_name(*name, names));
  if (form == '{') {
    if (auto done = in.unit_value(); !done) return propagate(done);
  }
  return *index;
}

}  // namespace msp::request
