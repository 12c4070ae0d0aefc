// The "/bulk" body of "upsert" and what its answer shows written.
//
// The body is NDJSON: one line per document, the document's "/replace" body
// (write_body.h) under "replace", then a line feed:
//
//   {"replace":{"doc":source,"id":id,"index":dataset}}\n
//   {"replace":{"cluster":"c","doc":source,"id":id,"index":dataset}}\n   a table of cluster c
//
// The server carries the lines out in order and commits them per run of
// lines for one table; the first line it refuses ends the batch, and what it
// had not committed is discarded. Its answer lists each committed run as an
// item {"bulk":{"table":...,"created":<lines>,...,"status":201}} (one item
// for a whole batch that succeeds), and a refused line as an item of its
// action with an "error".
//
// Pure apart from the reused line document; a ReplaceLines belongs to one
// thread, the functions are safe from any number of threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/document.h"
#include "json/value.h"

namespace msp::translate {

// Writes the lines of documents of one table; each line is built in a
// document reused from line to line, so a batch costs no allocation per line.
class ReplaceLines {
 public:
  // The sources given to `append` stand in `values` (the request's document),
  // which must outlive this; `cluster` is the tables' replication cluster, if any.
  ReplaceLines(const json::Document& values, std::string_view dataset, std::optional<std::string_view> cluster);

  // Appends the line of one document to `out`.
  void append(std::string& out, std::uint64_t manticore_id, const json::Value& source);

 private:
  std::string_view dataset_;
  std::optional<std::string_view> cluster_;
  json::Document line_;
};

// The lines that a bulk answer shows committed: the "created" counts of its
// "bulk" items added up, never more than the `lines` sent; 0 for an answer of
// any other shape. Only what the answer states is counted: a line it does not
// show committed counts as not written.
std::uint64_t committed_lines(const json::Value& answer, std::uint64_t lines);

// Whether an answer says that some line failed ("errors": true), which a
// bulk answer may say beside a status of 200 and an empty "error".
bool reports_errors(const json::Value& answer);

}  // namespace msp::translate
