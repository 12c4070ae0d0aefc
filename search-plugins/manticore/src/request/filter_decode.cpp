#include "request/filter_decode.h"

#include <string>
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
  if (!s) return std::unexpected(std::move(s.error()));
  const auto names = filter_kind_names();
  auto index = find_name(names, *s);
  if (!index) return std::unexpected(r.error(unknown_variant(*s, names)));
  return *index;
}

Status place(const json::Reader& r, ContentResult<Filter> filter, std::optional<Filter>& out) {
  if (!filter) return std::unexpected(r.error(filter.error()));
  out = std::move(*filter);
  return {};
}

Status decode_filter_object(json::Reader& r, std::optional<Filter>& out) {
  MSP_REQUEST_TRY(r.begin_object());
  std::vector<json::Member> members;
  std::optional<std::size_t> kind;
  bool first = true;
  for (;;) {
    auto key = r.next_key(first);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) break;
    if (**key == "kind") {
      if (kind) {
        r.peek_ws();
        return std::unexpected(r.error(duplicate_field("kind")));
      }
      MSP_REQUEST_TRY(r.read_colon());
      auto k = stream_kind(r);
      if (!k) return std::unexpected(std::move(k.error()));
      kind = *k;
      continue;
    }
    std::string name(**key);
    MSP_REQUEST_TRY(r.read_colon());
    r.peek_ws();
    auto value = r.read_value(json::Reader::ObjectOrder::Text);
    if (!value) return std::unexpected(std::move(value.error()));
    members.push_back(json::Member{std::move(name), std::move(*value)});
  }
  MSP_REQUEST_TRY(r.end_object());
  if (!kind) return std::unexpected(r.error(missing_field("kind")));
  return place(r, variant_from_members(*kind, members), out);
}

Status decode_filter_array(json::Reader& r, std::optional<Filter>& out) {
  MSP_REQUEST_TRY(r.begin_array());
  bool first = true;
  auto more = r.next_element(first);
  if (!more) return std::unexpected(std::move(more.error()));
  if (!*more) {
    MSP_REQUEST_TRY(r.end_array());
    return std::unexpected(r.error(missing_field("kind")));
  }
  auto kind = stream_kind(r);
  if (!kind) return std::unexpected(std::move(kind.error()));
  std::vector<json::Value> elements;
  for (;;) {
    more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) break;
    auto value = r.read_value(json::Reader::ObjectOrder::Text);
    if (!value) return std::unexpected(std::move(value.error()));
    elements.push_back(std::move(*value));
  }
  MSP_REQUEST_TRY(r.end_array());
  return place(r, variant_from_elements(*kind, elements), out);
}

}  // namespace

Status decode_optional_filter(json::Reader& r, std::optional<Filter>& out) {
  switch (r.peek_ws()) {
    case 'n':
      MSP_REQUEST_TRY(r.read_literal());
      out.reset();
      return {};
    case '{':
      return decode_filter_object(r, out);
    case '[':
      return decode_filter_array(r, out);
    default:
      return std::unexpected(invalid_type_here(r, kFilterExpecting));
  }
}

}  // namespace msp::request
