// Decoding of the request's records (PluginRequest, Query, Sort, Aggregation,
// Document) in their two shapes.
//
// Object form: members in any order; unknown keys skipped (still checked for
// well-formedness); a key seen twice is "duplicate field `k`"; after the closing
// brace the first missing required member is "missing field `k`". Array form:
// members positionally in declaration order; trailing optional members may be
// left out; a missing required one is "invalid length {n}, expected {shape}";
// extra elements are the reader's "trailing characters". Any other value is
// "invalid type: {found}, expected struct {Name}".
//
// The required members of every record come first in declaration order, so a
// shape only counts them. Members left out keep the record's defaults.
// Not thread-safe (drives one Reader).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/reader.h"
#include "request/messages.h"
#include "request/scalars.h"

namespace msp::request {

// One member: its JSON key and the decoder of its value into the record.
template <class T>
struct MemberRule {
  std::string_view key;
  Status (*decode)(json::Reader&, T&);
};

struct RecordShape {
  std::string_view expecting;         // "struct Sort"
  std::string_view length_expecting;  // "struct Sort with 2 elements"
  std::size_t required;               // members [0, required) must be given
};

template <class T>
Status decode_record(json::Reader& r, const RecordShape& shape, std::span<const MemberRule<T>> members, T& out) {
  const int c = r.peek_ws();
  if (c == '{') {
    if (auto done = r.begin_object(); !done) return propagate(done);
    std::uint32_t seen = 0;
    bool first = true;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return propagate(key);
      if (!*key) break;
      std::size_t i = 0;
      while (i < members.size() && members[i].key != **key) ++i;
      if (i == members.size()) {
        if (auto done = r.read_colon(); !done) return propagate(done);
        r.peek_ws();
        if (auto done = r.skip_value(); !done) return propagate(done);
        continue;
      }
      const std::uint32_t bit = std::uint32_t{1} << i;
      if ((seen & bit) != 0) {
        // Reported where the record's end would have been looked for.
        r.peek_ws();
        return std::unexpected(r.error(duplicate_field(members[i].key)));
      }
      seen |= bit;
      if (auto done = r.read_colon(); !done) return propagate(done);
      if (auto done = members[i].decode(r, out); !done) return propagate(done);
    }
    if (auto done = r.end_object(); !done) return propagate(done);
    for (std::size_t i = 0; i < shape.required; ++i) {
      if ((seen & (std::uint32_t{1} << i)) == 0) return std::unexpected(r.error(missing_field(members[i].key)));
    }
    return {};
  }
  if (c == '[') {
    if (auto done = r.begin_array(); !done) return propagate(done);
    bool first = true;
    for (std::size_t i = 0; i < members.size(); ++i) {
      auto more = r.next_element(first);
      if (!more) return propagate(more);
      if (!*more) {
        if (i < shape.required) {
          if (auto done = r.end_array(); !done) return propagate(done);
          return std::unexpected(r.error(invalid_length(i, shape.length_expecting)));
        }
        break;
      }
      if (auto done = members[i].decode(r, out); !done) return propagate(done);
    }
    return r.end_array();
  }
  return std::unexpected(invalid_type_here(r, shape.expecting));
}

}  // namespace msp::request
