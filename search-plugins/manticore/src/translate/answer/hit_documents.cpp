#include "translate/answer/hit_documents.h"

#include "base/saturating_add.h"
#include "request/effective_offset.h"

namespace msp::translate {

using json::Value;

bool write_document(const Value& hit, json::Writer& out, WrittenSource* source_at) {
  const Value* id = hit.find("_id");
  if (id == nullptr) return false;
  out.begin_object();
  out.key("id");
  if (id->is_string()) {
    out.value(*id);
  } else if (id->is_unsigned()) {
    // The usual id: its digits need no escaping, so they are written in place.
    out.decimal_string(id->as_unsigned());
  } else if (id->is_signed()) {
    out.decimal_string(id->as_signed());
  } else {
    out.string(json::to_string(*id));
  }
  out.key("score");
  const Value* score = hit.find("_score");
  out.number(score != nullptr && score->is_number() ? score->to_double() : 0.0);
  out.key("source");
  if (const Value* source = hit.find("_source")) {
    const std::size_t begin = out.size();
    out.value(*source);
    if (source_at != nullptr) *source_at = WrittenSource{begin, out.size()};
  } else {
    if (source_at != nullptr) *source_at = WrittenSource{};
    out.begin_object();
    out.end_object();
  }
  out.end_object();
  return true;
}

std::size_t begin_hits_result(json::Writer& out) {
  out.begin_object();
  out.key("documents");
  const std::size_t documents_start = out.size();
  out.begin_array();
  return documents_start;
}

void end_hits_result(json::Writer& out, std::size_t documents_start, std::size_t documents_end, std::uint64_t n,
                     std::optional<std::uint64_t> total, const request::Query& query, NextCursor cursor,
                     std::optional<std::string_view> scroll_token) {
  // "hits" is the same list: its bytes once more.
  out.key("hits");
  out.repeat(documents_start, documents_end);
  // A full page of a scan means there may be more: continue after it. A
  // short page ends the scan, also when the server gave a token for it (the
  // page after it would be empty).
  out.key("next_cursor");
  if (cursor == NextCursor::offset && is_full_page(n, query)) {
    out.decimal_string(saturating_add(request::effective_offset(query), n));
  } else if (cursor == NextCursor::scroll && is_full_page(n, query) && scroll_token) {
    out.string(*scroll_token);
  } else {
    out.null();
  }
  out.key("total");
  out.number(total.value_or(n));
  out.end_object();
}

}  // namespace msp::translate
