// Turning Manticore search answers into the plugin's result values.
//
// The mapping never fails: missing members or members of an unexpected kind take
// their defaults. The shape of a search answer is read by its walk
// (answer_walk.h), as for an answer read from its text. Search, get and count
// results are written text; aggregate results are built in the answer's own
// document, which they take over, so the answer's subtrees they hold are
// viewed there, never copied. Pure; safe from any number of threads.
#pragma once

#include <cstddef>
#include <string>

#include "json/document.h"
#include "json/value.h"
#include "json/writer.h"
#include "request/types.h"
#include "translate/answer/next_cursor.h"

namespace msp::translate {

// Written results are malloc'ed text, so the frame can hand them to the host
// inside its envelope without copying them.
//
// The result of "get": the first hit's document as compact JSON text, or
// "null" when there is none.
json::MallocText map_get_result(const json::Value& answer);
// The result of search, query and scan as compact JSON text, written straight
// from the answer: {"documents":D,"hits":D,"next_cursor":..,"total":..}, the
// list D written once and its bytes repeated; the next cursor as `cursor`
// says (next_cursor.h). `answer_bytes`, the size of the
// answer's text when known, sizes the result once: D is about as long as the
// sources it is written from, so the text never moves while it grows.
// `front_room` bytes are kept before the text (MallocText::reserve_front).
json::MallocText map_hits_result(const json::Value& answer, const request::Query& query, NextCursor cursor,
                                 std::size_t answer_bytes = 0, std::size_t front_room = 0);
// Whether the answer is a full page without a "scroll" token: a scan by
// scroll cannot go on after it, and ending it there would pass the rest of
// the matches over in silence.
bool full_page_without_token(const json::Value& answer, const request::Query& query);
// {"count":total}, written as count_text writes it.
json::MallocText map_count_result(const json::Value& answer, std::size_t front_room = 0);
// {"aggregations":the answer's aggregations,"rows":[...]}
json::Document map_aggregate_result(json::Document answer, const request::Query& query);

}  // namespace msp::translate
