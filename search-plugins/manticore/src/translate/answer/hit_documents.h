// Writing a search result's documents: one hit of an answer as a document,
// and the members around the list. Shared by the mapping of a read answer
// (results.h) and of an answer read one hit at a time (streamed_hits.h), so
// both write the same bytes. Pure; safe from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "json/value.h"
#include "json/writer.h"
#include "request/types.h"
#include "translate/answer/next_cursor.h"

namespace msp::translate {

// Where a document's source was written in the result: its bytes are the
// hit's "_source" written compactly. Empty when the hit has no "_source".
struct WrittenSource {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// One document of a hit with an id, {"id":..,"score":..,"source":..},
// written straight from the hit: the source where it stands, not copied. A
// hit without an id writes nothing and gives false.
bool write_document(const json::Value& hit, json::Writer& out, WrittenSource* source_at = nullptr);

// The result {"documents":D,"hits":D,"next_cursor":..,"total":..} in two
// steps around the documents of D: the opening up to D's '[', giving where
// D starts; then, once D is closed (ending at `documents_end`), the rest,
// D's bytes repeated for "hits". `n` documents were written; `total` is the
// answer's total when it has one (n otherwise); `scroll_token` the answer's
// "scroll" text when it has one.
std::size_t begin_hits_result(json::Writer& out);
void end_hits_result(json::Writer& out, std::size_t documents_start, std::size_t documents_end, std::uint64_t n,
                     std::optional<std::uint64_t> total, const request::Query& query, NextCursor cursor,
                     std::optional<std::string_view> scroll_token);

// Whether a page of `n` documents is full: as many as the limit, at least one.
inline bool is_full_page(std::uint64_t n, const request::Query& query) { return n != 0 && n == query.limit; }

}  // namespace msp::translate
