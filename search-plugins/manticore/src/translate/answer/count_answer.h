// The count of a count answer read straight from its text, for the answers
// the server gives to every ordinary count: {"took":..,"timed_out":..,
// "hits":{"total":N,..},..}. The text is checked whole as one JSON value by
// the reader's own routines, but no document is built, so a count costs no
// allocation for its answer.
//
// `plain_count` declines (nullopt) whatever it does not know to read exactly
// as the answer's document would be read (translate/answer/results.h): a text that
// is not one JSON value, a root that is not an object, a top-level "error"
// member, a "hits" or "total" that is missing, repeated or of another kind,
// or a total that is not an unsigned integer. The caller then reads the
// answer as a document, so what the plugin answers never depends on which
// path read it. Pure; safe from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "json/writer.h"

namespace msp::translate {

std::optional<std::uint64_t> plain_count(std::string_view answer_text);

// {"count":n} as written text, the bytes map_count_result's document writes,
// with `front_room` bytes kept before it (MallocText::reserve_front) and room
// for the end of the response envelope after it: the frame then wraps it in
// place with no second allocation.
json::MallocText count_text(std::uint64_t n, std::size_t front_room = 0);

}  // namespace msp::translate
