// A walk over the members of an object with the pull reader, for readers that
// decline a text rather than report what is wrong with it (the answers read
// straight from their text).
//
// `each_member` reads the object the reader stands on: each member's key goes
// to `member` with the reader on the member's value, which `member` reads or
// skips; it returns false to stop. The key's view holds until the next string
// is read. False when the text is not such an object or `member` stopped; the
// reader is then somewhere inside it.
#pragma once

#include <optional>
#include <string_view>

#include "json/reader.h"

namespace msp::json {

template <class OnMember>
bool each_member(Reader& r, OnMember&& member) {
  // Looked at first: a fault of begin_object would build its message for nothing.
  if (r.peek_ws() != '{' || !r.begin_object()) return false;
  bool first = true;
  while (true) {
    Result<std::optional<std::string_view>> key = r.next_key(first);
    if (!key) return false;
    if (!*key) break;
    if (!r.read_colon()) return false;
    if (!member(**key)) return false;
  }
  return static_cast<bool>(r.end_object());
}

}  // namespace msp::json
