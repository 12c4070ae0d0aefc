#include "request/filter_content.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "request/filter_front.h"
#include "request/messages.h"
#include "request/names.h"
#include "request/record.h"
#include "request/unit_variant.h"

namespace msp::request {

namespace {

constexpr std::string_view kKindIndexExpecting = "variant index 0 <= i < 6";

// Nested filters are decoded without recursion, so the depth of a filter
// costs no stack: a node's rules leave each nested filter as a pending slot
// on one stack, taken depth first in text order. A failure the node finds
// after leaving slots waits behind them, so the fault reported is the first
// one a walk in text order meets, as if each clause had been decoded where
// it stands.
struct Pending {
  Filter* slot = nullptr;  // null: `failure` is the node's own fault
  json::TextValue value;
  PluginError failure;
};

// --- Member values.

Status string_from(const json::TextValue& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(describe(v), expected_word(Expected::kString)));
  out = v.as_string();
  return {};
}

Status strings_from(const json::TextValue& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(invalid_type(describe(v), expected_word(Expected::kSequence)));
  out.reserve(v.as_array().size());
  for (const json::TextValue item : v.as_array()) {
    if (auto done = string_from(item, out.emplace_back()); !done) return propagate(done);
  }
  return {};
}

// The nested filters wait as pending slots (see Pending above).
Status clauses_from(const json::TextValue& v, std::vector<Filter>& out, std::vector<Pending>& pending) {
  if (!v.is_array()) return fail(invalid_type(describe(v), expected_word(Expected::kSequence)));
  const auto items = v.as_array();
  // Sized once: the pending slots point into the vector.
  out.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) pending.push_back(Pending{&out[i], items[i], {}});
  return {};
}

// --- The input, then the variants: one member table each, in member order,
// decoded by the record engine from the body's node.

// The input of filters buffered as text-order values: one value, walked as
// the engine and the filter front end walk a text. A filter node's front end
// and its variant each walk the node; a condition's operator is walked as a
// unit variant. Failures carry no position (see filter_content.h).
class ContentInput {
 public:
  using Arg = ContentInput;
  ContentInput(json::Document& doc, std::vector<Pending>& pending, json::TextValue node, std::size_t first_element)
      : doc_(doc), pending_(pending), node_(node), first_element_(first_element) {}

  int form() const {
    if (node_.is_object()) return '{';
    if (node_.is_array()) return '[';
    return node_.is_string() ? '"' : 0;
  }
  PluginError not_a_record(std::string_view expecting) { return PluginError{invalid_type(describe(node_), expecting)}; }
  Status begin_object() {
    members_ = node_.as_object();
    next_ = 0;
    return {};
  }
  Result<std::optional<std::string_view>> next_key(bool&) {
    if (next_ == members_.size()) return std::optional<std::string_view>();
    return std::optional<std::string_view>(members_[next_].key);
  }
  Status skip_member() {
    ++next_;
    return {};
  }
  Status enter_member() {
    current_ = members_[next_++].value;
    return {};
  }
  PluginError duplicate(std::string_view key) { return PluginError{duplicate_field(key)}; }
  PluginError missing(std::string_view key) { return PluginError{missing_field(key)}; }
  Status begin_array() {
    elements_ = node_.as_array();
    next_ = first_element_;
    return {};
  }
  Result<bool> next_element(bool&) {
    if (next_ == elements_.size()) return false;
    current_ = elements_[next_++];
    return true;
  }
  Status too_short(std::size_t n, const RecordShape& shape) {
    return fail(invalid_length(n, record_with_elements(shape.expecting, shape.members)));
  }
  Status end_array(std::size_t members) {
    const std::size_t given = elements_.size() - first_element_;
    if (given > members) return fail(invalid_length(given, elements_in_sequence(members)));
    return {};
  }
  ContentInput& arg() { return *this; }

  // For the filter front end (request/filter_front.h): a nested filter's kind
  // is a name or a variant index; the variant walks the same node.
  Result<std::size_t> kind() const {
    const auto names = filter_kind_names();
    if (current_.is_string()) {
      auto index = find_name(names, current_.as_string());
      if (!index) return fail(unknown_variant(current_.as_string(), names));
      return *index;
    }
    if (current_.is_unsigned()) {
      if (current_.as_unsigned() < names.size()) return static_cast<std::size_t>(current_.as_unsigned());
      return fail(invalid_value(describe(current_), kKindIndexExpecting));
    }
    return fail(invalid_type(describe(current_), expected_word(Expected::kVariantIdentifier)));
  }
  Status keep_member(std::string_view) { return skip_member(); }
  FilterBody members_left() const { return FilterBody{node_, 0}; }
  Result<FilterBody> elements_left(bool&) const { return FilterBody{node_, next_}; }

  // For unit variants (request/unit_variant.h): "eq", or {"eq": null}, or
  // {"eq": {}}; the map's size is checked before the name.
  PluginError not_a_unit_variant() const { return PluginError{invalid_type(describe(node_), expected_word(Expected::kStringOrMap))}; }
  Result<std::string_view> variant_name() const { return node_.as_string(); }
  Result<std::string_view> variant_key() {
    if (node_.as_object().size() != 1) return fail(invalid_value("map", "map with a single key"));
    (void)begin_object();
    (void)enter_member();
    return node_.as_object()[0].key;
  }
  PluginError unknown_name(std::string_view name, std::span<const std::string_view> names) const {
    return PluginError{unknown_variant(name, names)};
  }
  Status unit_value() const {
    if (current_.is_null() || (current_.is_object() && current_.as_object().empty())) return {};
    return fail(invalid_type(describe(current_), expected_word(Expected::kUnit)));
  }

  // For the rules: the member's or element's value, and where kept values are made.
  const json::TextValue& value() const { return current_; }
  json::Document& doc() { return doc_; }
  std::vector<Pending>& pending() { return pending_; }

 private:
  json::Document& doc_;
  std::vector<Pending>& pending_;
  json::TextValue node_;
  std::size_t first_element_;
  json::TextMembers members_;
  json::TextElements elements_;
  std::size_t next_ = 0;
  json::TextValue current_;
};

template <class V>
using ContentRule = FieldRule<ContentInput, V>;

constexpr ContentRule<Condition> kConditionRules[] = {
    {"field", [](ContentInput& in, Condition& c) { return string_from(in.value(), c.field); }, true},
    {"op",
     [](ContentInput& in, Condition& c) -> Status {
       ContentInput op(in.doc(), in.pending(), in.value(), 0);
       auto index = decode_unit_variant(op, condition_op_names());
       if (!index) return propagate(index);
       c.op = static_cast<ConditionOp>(*index);
       return {};
     }, true},
    {"value",
     [](ContentInput& in, Condition& c) -> Status {
       // Buffered objects are in text order; the kept value is in the normal form.
       c.value = json::sorted_value(in.doc(), in.value());
       return {};
     }, true},
};
constexpr ContentRule<And> kAndRules[] = {
    {"clauses", [](ContentInput& in, And& a) { return clauses_from(in.value(), a.clauses, in.pending()); }, true},
};
constexpr ContentRule<Or> kOrRules[] = {
    {"clauses", [](ContentInput& in, Or& o) { return clauses_from(in.value(), o.clauses, in.pending()); }, true},
};
constexpr ContentRule<Not> kNotRules[] = {
    {"clause",
     [](ContentInput& in, Not& n) -> Status {
       n.clause = std::make_unique<Filter>();
       in.pending().push_back(Pending{n.clause.get(), in.value(), {}});
       return {};
     }, true},
};
constexpr ContentRule<Match> kMatchRules[] = {
    {"fields", [](ContentInput& in, Match& m) { return strings_from(in.value(), m.fields); }, true},
    {"query", [](ContentInput& in, Match& m) { return string_from(in.value(), m.query); }, true},
};

constexpr RecordShape kConditionShape = record_shape("struct variant Filter::Condition", kConditionRules);
constexpr RecordShape kAndShape = record_shape("struct variant Filter::And", kAndRules);
constexpr RecordShape kOrShape = record_shape("struct variant Filter::Or", kOrRules);
constexpr RecordShape kNotShape = record_shape("struct variant Filter::Not", kNotRules);
constexpr RecordShape kMatchShape = record_shape("struct variant Filter::Match", kMatchRules);
// No members: every key of its object is ignored.
constexpr RecordShape kMatchAllShape{"struct variant Filter::MatchAll", 0, 0};

template <class V>
Status variant_into(ContentInput& in, const RecordShape& shape, std::span<const ContentRule<V>> rules, Filter& out) {
  return decode_fields(in, shape, rules, out.node.template emplace<V>());
}

// The variant `kind` from its body; its nested filters are left pending.
Status body_into(json::Document& doc, std::vector<Pending>& pending, std::size_t kind, const FilterBody& body,
                 Filter& out) {
  ContentInput in(doc, pending, body.node, body.first_element);
  switch (kind) {
    case 0:
      return variant_into<Condition>(in, kConditionShape, kConditionRules, out);
    case 1:
      return variant_into<And>(in, kAndShape, kAndRules, out);
    case 2:
      return variant_into<Or>(in, kOrShape, kOrRules, out);
    case 3:
      return variant_into<Not>(in, kNotShape, kNotRules, out);
    case 4:
      return variant_into<Match>(in, kMatchShape, kMatchRules, out);
    default:
      return variant_into<MatchAll>(in, kMatchAllShape, {}, out);
  }
}

// One nested filter node of any JSON kind: the front end, then its variant.
Status node_into(json::Document& doc, std::vector<Pending>& pending, json::TextValue node, Filter& out) {
  ContentInput in(doc, pending, node, 0);
  auto head = filter_front(in);
  if (!head) return propagate(head);
  return body_into(doc, pending, head->kind, head->body, out);
}

}  // namespace

// Decodes the root's body, then every filter it left pending, depth first:
// the first slot left is the next one decoded.
Result<Filter> filter_from_body(json::Document& doc, std::size_t kind, const FilterBody& body) {
  Filter root;
  std::vector<Pending> pending;
  auto settle = [&pending](std::size_t mark, Status done) {
    if (!done) pending.push_back(Pending{nullptr, {}, std::move(done.error())});
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  };
  settle(0, body_into(doc, pending, kind, body, root));
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (next.slot == nullptr) return fail(std::move(next.failure));
    const std::size_t mark = pending.size();
    settle(mark, node_into(doc, pending, next.value, *next.slot));
  }
  return root;
}

}  // namespace msp::request
