#include "request/filter_decode.h"

#include <cassert>
#include <string_view>
#include <utility>
#include <vector>

#include "request/filter_content.h"
#include "request/filter_front.h"
#include "request/messages.h"
#include "request/names.h"
#include "request/record.h"
#include "request/scalars.h"

namespace msp::request {

namespace {

// The outermost filter as it streams: the front end's faults positioned where
// they are found; the members other than the kind (or the elements after it)
// read once into text-order values of the reader's document.
class FilterStream : public StreamInput {
 public:
  FilterStream(json::Reader& r, json::Document& doc) : StreamInput(r), doc_(doc) {}

  // The outermost kind: a string only (variant indexes are for nested filters).
  Result<std::size_t> kind() {
    if (r_.peek_ws() != '"') return fail(invalid_type_here(r_, expected_word(Expected::kVariantIdentifier)));
    auto s = r_.read_string();
    if (!s) return propagate(s);
    const auto names = filter_kind_names();
    auto index = find_name(names, *s);
    if (!index) return r_.fail_here(unknown_variant(*s, names));
    return *index;
  }
  Status keep_member(std::string_view key) {
    // The key's view ends at the next string read (the value's): the document keeps it.
    const std::string_view name = doc_.copy(key);
    if (auto done = r_.read_colon(); !done) return propagate(done);
    r_.peek_ws();
    auto value = r_.read_text_value(doc_);
    if (!value) return propagate(value);
    // Room for every member of a condition at once, rather than growing
    // through one, two and four.
    if (members_.empty()) members_.reserve(kTypicalMembers);
    members_.push_back(json::TextMember{name, *value});
    return {};
  }
  FilterBody members_left() { return FilterBody{json::text_object(doc_, members_), 0}; }
  Result<FilterBody> elements_left(bool& first) {
    for (;;) {
      auto more = r_.next_element(first);
      if (!more) return propagate(more);
      if (!*more) break;
      auto value = r_.read_text_value(doc_);
      if (!value) return propagate(value);
      elements_.push_back(*value);
    }
    if (auto done = r_.end_array(); !done) return propagate(done);
    return FilterBody{json::text_array(doc_, elements_), 0};
  }

 private:
  static constexpr std::size_t kTypicalMembers = 4;  // a condition's field, op and value, and one more

  json::Document& doc_;
  std::vector<json::TextMember> members_;
  std::vector<json::TextValue> elements_;
};

}  // namespace

Status decode_optional_filter(json::Reader& r, std::optional<Filter>& out) {
  assert(r.document() != nullptr && "a filter's values live in the reader's document");
  if (r.peek_ws() == 'n') {
    if (auto done = r.read_literal(); !done) return propagate(done);
    out.reset();
    return {};
  }
  json::Document& doc = *r.document();
  FilterStream in(r, doc);
  auto head = filter_front(in);
  if (!head) return propagate(head);
  // The variant's faults carry no position: they are placed where reading of the filter stopped.
  auto filter = filter_from_body(doc, head->kind, head->body);
  if (!filter) return r.fail_here(filter.error().message);
  out = std::move(*filter);
  return {};
}

}  // namespace msp::request
