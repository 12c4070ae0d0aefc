// The count of a count answer read straight from its text, for the answers
// the server gives to every ordinary count: {"took":..,"timed_out":..,
// "hits":{"total":N,..},..}. The text is walked as every search answer is
// (answer_walk.h), from its text, so no document of the whole answer is built.
//
// `plain_count` declines (nullopt) what only a document of the answer can
// decide: a text that is not one JSON value, a root that is not an object, a
// top-level "error" text (the transport's to refuse), a second "hits" object
// or list. Otherwise its count is the one the answer's document gives
// (map_count_result, results.h). Pure; safe from any number of threads.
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
