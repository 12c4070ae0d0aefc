// The result of search, query and scan written straight from the answer's
// text, one hit at a time, without a document of the whole answer: only the
// hit being written is read into a document, so a large answer costs its
// text and the result, and each hit is written while it is in the cache.
//
// It reads answers of the usual shape, an object with one "hits" object that
// holds at most one "hits" array and one "total", and no "error" member (the
// transport decides on those). With a scroll cursor it leaves a full page
// without a token to the document path too, where the scan fails
// (results.h, full_page_without_token). Any other text, a malformed one included,
// gives nullopt, and the answer is to be read as a document instead: the
// result is then the one `map_hits_result` writes of it, byte for byte the
// same as this one when both read it.
//
// `memory_budget` bounds what reading may take beyond the text, counted as
// a document of the whole answer would take it (or more); past it, nullopt,
// so the answer's reading as a document decides.
//
// Pure; safe from any number of threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "json/writer.h"
#include "request/types.h"
#include "translate/answer/next_cursor.h"

namespace msp::translate {

// On success the answer's text is released (`answer` left empty) once the
// documents are written, before their bytes are repeated for "hits"; on
// nullopt it is untouched. `front_room` bytes are kept before the result's
// text (MallocText::reserve_front).
std::optional<json::MallocText> stream_hits_result(std::string& answer, const request::Query& query,
                                                   NextCursor cursor, std::size_t memory_budget,
                                                   std::size_t front_room = 0);

}  // namespace msp::translate
