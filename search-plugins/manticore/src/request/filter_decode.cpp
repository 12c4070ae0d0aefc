#include "request/filter_decode.h"

#include <cassert>
#include <string_view>
#include <utility>
#include <vector>

#include "request/filter_content.h"
#include "request/messages.h"
#include "request/names.h"
#include "request/scalars.h"

namespace msp::request {

namespace {

// The outermost kind: a string only (variant indexes are for nested filters).
Result<std::size_t> stream_kind(json::Reader& r) {
  if (r.peek_ws() != '"') return std::unexpected(invalid_type_here(r, "variant identifier"));
  auto s = r.read_string();
  if (!s) return propagate(s);
  const auto names = filter_kind_names();
  auto index = find_name(names, *s);
  if (!index) return std::unexpected(r.error(unknown_variant(*s, names)));
  return *index;
}

Status place(const json::Reader& r, Result<Filter> filter, std::optional<Filter>& out) {
  if (!filter) return std::unexpected(r.error(filter.error().message));
  out = std::move(*filter);
  return {};
}

Status decode_filter_object(json::Reader& r, json::Document& doc, std::optional<Filter>& out) {
  if (auto done = r.begin_object(); !done) return propagate(done);
  std::vector<json::Member> members;
  std::optional<std::size_t> kind;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return propagate(key);
    if (!*key) break;
    if (**key == "kind") {
      if (kind) {
        r.peek_ws();
        return std::unexpected(r.error(duplicate_field("kind")));
      }
      if (auto done = r.read_colon(); !done) return propagate(done);
      auto k = stream_kind(r);
      if (!k) return propagate(k);
      kind = *k;
      continue;
    }
    // The key's view ends at the next string read (the value's): the document keeps it.
    const std::string_view name = doc.copy(**key);
    if (auto done = r.read_colon(); !done) return propagate(done);
    r.peek_ws();
    auto value = r.read_value(doc, json::Reader::ObjectOrder::Text);
    if (!value) return propagate(value);
    members.push_back(json::Member{name, *value});
  }
  if (auto done = r.end_object(); !done) return propagate(done);
  if (!kind) return std::unexpected(r.error(missing_field("kind")));
  return place(r, variant_from_members(doc, *kind, members), out);
}

Status decode_filter_array(json::Reader& r, json::Document& doc, std::optional<Filter>& out) {
  if (auto done = r.begin_array(); !done) return propagate(done);
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return propagate(more);
  if (!*more) {
    if (auto done = r.end_array(); !done) return propagate(done);
    return std::unexpected(r.error(missing_field("kind")));
  }
  auto kind = stream_kind(r);
  if (!kind) return propagate(kind);
  std::vector<json::Value> elements;
  for (;;) {
    more = r.next_element(first);
    if (!more) return propagate(more);
    if (!*more) break;
    auto value = r.read_value(doc, json::Reader::ObjectOrder::Text);
    if (!value) return propagate(value);
    elements.push_back(*value);
  }
  if (auto done = r.end_array(); !done) return propagate(done);
  return place(r, variant_from_elements(doc, *kind, elements), out);
}

}  // namespace

Status decode_optional_filter(json::Reader& r, std::optional<Filter>& out) {
  assert(r.document() != nullptr && "a filter's values live in the reader's document");
  switch (r.peek_ws()) {
    case 'n':
      if (auto done = r.read_literal(); !done) return propagate(done);
      out.reset();
      return {};
    case '{':
      return decode_filter_object(r, *r.document(), out);
    case '[':
      return decode_filter_array(r, *r.document(), out);
    default:
      return std::unexpected(invalid_type_here(r, kFilterExpecting));
  }
}

}  // namespace msp::request
