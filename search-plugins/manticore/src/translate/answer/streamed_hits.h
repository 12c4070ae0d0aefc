// The result of search, query and scan written while the answer's text
// arrives, one hit at a time, without a document of the whole answer: the
// text is walked (answer_walk.h) as its pieces come, each hit's document is
// written as soon as the hit is there, and the bytes read are let go, so a
// large answer costs about its result.
//
// The result is the one `map_hits_result` writes of the answer's document,
// byte for byte, or the answer is handed on to be read as usual:
// - a text whose root is not an object comes back whole (`Outcome::text`);
// - an answer with a top-level "error" text (which the transport refuses),
//   a second "hits" object or list, or a full scroll page without a token
//   (which the scan refuses) becomes its document: the whole text when
//   nothing of it was let go, else the document rebuilt from what was kept
//   of each part (the members but the hits whole, each hit's members but its
//   "_source", whose compact text is the result's own bytes), equal to the
//   document of the text;
// - a text that is not one JSON value fails with the reader's own message
//   and position, as reading the whole text would (`Outcome::failure`);
// - past `memory_budget`, spent as a document of the whole answer spends it
//   (json::parse_owned, the walk counting exactly that reading's charges),
//   the answer fails as that reading fails, "memory budget exceeded" at the
//   same line and column, once bytes were let go; when nothing was, the
//   whole text comes back (`Outcome::text`) for its document to decide on.
//   An answer within the budget for that reading is within it here too.
//
// Pure; one per answer, used by one thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/document.h"
#include "json/writer.h"
#include "request/types.h"
#include "translate/answer/next_cursor.h"

namespace msp::translate {

class StreamedHits {
 public:
  enum class Outcome { result, text, document, failure };

  // `expected_bytes`, the answer's announced length when known, sizes the
  // result once. `front_room` bytes are kept before the result's text
  // (MallocText::reserve_front). Bytes read are let go in runs of at least
  // `release_after` (TextWalk).
  StreamedHits(const request::Query& query, NextCursor cursor, std::size_t memory_budget,
               std::size_t expected_bytes = 0, std::size_t front_room = 0, std::size_t release_after = 4096);
  ~StreamedHits();
  StreamedHits(const StreamedHits&) = delete;
  StreamedHits& operator=(const StreamedHits&) = delete;

  // The budget as known so far (it grows with the answer's length).
  void set_memory_budget(std::size_t memory_budget);
  void feed(std::string_view bytes);
  // The text has ended.
  Outcome finish();

  // After finish, by outcome.
  json::MallocText take_result();
  std::string take_text();
  json::Document take_document();
  const PluginError& failure() const;

  // What is held now of the text beside the result.
  std::size_t text_bytes_held() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole text at once: the result, or nullopt for every other outcome
// (the text then untouched). On success the text is released (`answer` left
// empty).
std::optional<json::MallocText> stream_hits_result(std::string& answer, const request::Query& query,
                                                   NextCursor cursor, std::size_t memory_budget,
                                                   std::size_t front_room = 0);

}  // namespace msp::translate
