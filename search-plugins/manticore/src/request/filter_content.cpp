#include "request/filter_content.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "request/messages.h"
#include "request/names.h"
#include "request/record.h"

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
  const json::Value* value = nullptr;
  PluginError failure;
};

// --- Member values.

Result<std::size_t> kind_from_content(const json::Value& v) {
  const auto names = filter_kind_names();
  if (v.is_string()) {
    auto index = find_name(names, v.as_string());
    if (!index) return fail(unknown_variant(v.as_string(), names));
    return *index;
  }
  if (v.is_unsigned()) {
    if (v.as_unsigned() < names.size()) return static_cast<std::size_t>(v.as_unsigned());
    return fail(invalid_value(describe(v), kKindIndexExpecting));
  }
  return fail(invalid_type(describe(v), "variant identifier"));
}

Status string_from(const json::Value& v, std::string& out) {
  if (!v.is_string()) return fail(invalid_type(describe(v), "a string"));
  out = v.as_string();
  return {};
}

Status strings_from(const json::Value& v, std::vector<std::string>& out) {
  if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
  out.reserve(v.as_array().size());
  for (const json::Value& item : v.as_array()) {
    if (auto done = string_from(item, out.emplace_back()); !done) return propagate(done);
  }
  return {};
}

// The nested filters wait as pending slots (see Pending below).
Status clauses_from(const json::Value& v, std::vector<Filter>& out, std::vector<Pending>& pending) {
  if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
  const auto items = v.as_array();
  // Sized once: the pending slots point into the vector.
  out.resize(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) pending.push_back(Pending{&out[i], &items[i], {}});
  return {};
}

// A condition operator: "eq", or {"eq": null}, or {"eq": {}}. The name is
// checked before the value it carries.
Status op_from(const json::Value& v, ConditionOp& out) {
  const json::Value* unit = nullptr;
  std::string_view name;
  if (v.is_string()) {
    name = v.as_string();
  } else if (v.is_object()) {
    const auto members = v.as_text_object().members();
    if (members.size() != 1) return fail(invalid_value("map", "map with a single key"));
    name = members[0].key;
    unit = &members[0].value;
  } else {
    return fail(invalid_type(describe(v), "string or map"));
  }
  const auto names = condition_op_names();
  auto index = find_name(names, name);
  if (!index) return fail(unknown_variant(name, names));
  if (unit != nullptr && !unit->is_null() && !(unit->is_object() && unit->as_text_object().empty())) {
    return fail(invalid_type(describe(*unit), "unit"));
  }
  out = static_cast<ConditionOp>(*index);
  return {};
}

// --- Variants: one member table each, in member order, decoded by the
// record decoder from the buffered members or elements.

// The input of a variant buffered as values: its members in text order, or
// the elements after its kind. Every member is required; failures carry no
// position (see filter_content.h).
class ContentInput {
 public:
  using Arg = ContentInput;
  ContentInput(json::Document& doc, std::vector<Pending>& pending, std::span<const json::Member> members)
      : doc_(doc), pending_(pending), members_(members), form_('{') {}
  ContentInput(json::Document& doc, std::vector<Pending>& pending, std::span<const json::Value> elements)
      : doc_(doc), pending_(pending), elements_(elements), form_('[') {}

  int form() const { return form_; }
  // Not reached: the form is always one of the two.
  PluginError not_a_record(std::string_view expecting) { return PluginError{invalid_type("map", expecting)}; }
  Status begin_object() { return {}; }
  Result<std::optional<std::string_view>> next_key(bool&) {
    if (next_ == members_.size()) return std::optional<std::string_view>();
    current_ = &members_[next_].value;
    return std::optional<std::string_view>(members_[next_++].key);
  }
  Status skip_member() { return {}; }
  Status enter_member() { return {}; }
  PluginError duplicate(std::string_view key) { return PluginError{duplicate_field(key)}; }
  Status end_object() { return {}; }
  PluginError missing(std::string_view key) { return PluginError{missing_field(key)}; }
  Status begin_array() { return {}; }
  Result<bool> next_element(bool&) {
    if (next_ == elements_.size()) return false;
    current_ = &elements_[next_++];
    return true;
  }
  Status too_short(std::size_t n, std::string_view length_expecting) {
    return fail(invalid_length(n, length_expecting));
  }
  Status end_array(std::size_t members) {
    if (elements_.size() > members) return fail(invalid_length(elements_.size(), elements_in_sequence(members)));
    return {};
  }
  ContentInput& arg() { return *this; }

  // For the rules: the member's or element's value, and where kept values are made.
  const json::Value& value() const { return *current_; }
  json::Document& doc() { return doc_; }
  std::vector<Pending>& pending() { return pending_; }

 private:
  json::Document& doc_;
  std::vector<Pending>& pending_;
  std::span<const json::Member> members_;
  std::span<const json::Value> elements_;
  int form_;
  std::size_t next_ = 0;
  const json::Value* current_ = nullptr;
};

template <class V>
using ContentRule = FieldRule<ContentInput, V>;

constexpr ContentRule<Condition> kConditionRules[] = {
    {"field", [](ContentInput& in, Condition& c) { return string_from(in.value(), c.field); }},
    {"op", [](ContentInput& in, Condition& c) { return op_from(in.value(), c.op); }},
    {"value",
     [](ContentInput& in, Condition& c) -> Status {
       // Buffered objects are in text order; the kept value is in the normal form.
       c.value = in.doc().normalize(in.value());
       return {};
     }},
};
constexpr ContentRule<And> kAndRules[] = {
    {"clauses", [](ContentInput& in, And& a) { return clauses_from(in.value(), a.clauses, in.pending()); }},
};
constexpr ContentRule<Or> kOrRules[] = {
    {"clauses", [](ContentInput& in, Or& o) { return clauses_from(in.value(), o.clauses, in.pending()); }},
};
constexpr ContentRule<Not> kNotRules[] = {
    {"clause",
     [](ContentInput& in, Not& n) -> Status {
       n.clause = std::make_unique<Filter>();
       in.pending().push_back(Pending{n.clause.get(), &in.value(), {}});
       return {};
     }},
};
constexpr ContentRule<Match> kMatchRules[] = {
    {"fields", [](ContentInput& in, Match& m) { return strings_from(in.value(), m.fields); }},
    {"query", [](ContentInput& in, Match& m) { return string_from(in.value(), m.query); }},
};

template <class V, class Items>
Status variant_into(json::Document& doc, std::vector<Pending>& pending, Items items,
                    std::span<const ContentRule<V>> rules, std::string_view length_expecting, Filter& out) {
  V& node = out.node.template emplace<V>();
  ContentInput in(doc, pending, items);
  const RecordShape shape{"", length_expecting, rules.size()};
  return decode_fields(in, shape, rules, node);
}

Status members_into(json::Document& doc, std::vector<Pending>& pending, std::size_t kind,
                    std::span<const json::Member> members, Filter& out) {
  // In the object form no length is reported.
  switch (kind) {
    case 0:
      return variant_into<Condition>(doc, pending, members, kConditionRules, "", out);
    case 1:
      return variant_into<And>(doc, pending, members, kAndRules, "", out);
    case 2:
      return variant_into<Or>(doc, pending, members, kOrRules, "", out);
    case 3:
      return variant_into<Not>(doc, pending, members, kNotRules, "", out);
    case 4:
      return variant_into<Match>(doc, pending, members, kMatchRules, "", out);
    default:
      // match_all has no members: every key is ignored.
      return variant_into<MatchAll>(doc, pending, members, {}, "", out);
  }
}

Status elements_into(json::Document& doc, std::vector<Pending>& pending, std::size_t kind,
                     std::span<const json::Value> elements, Filter& out) {
  switch (kind) {
    case 0:
      return variant_into<Condition>(doc, pending, elements, kConditionRules,
                                     "struct variant Filter::Condition with 3 elements", out);
    case 1:
      return variant_into<And>(doc, pending, elements, kAndRules, "struct variant Filter::And with 1 element", out);
    case 2:
      return variant_into<Or>(doc, pending, elements, kOrRules, "struct variant Filter::Or with 1 element", out);
    case 3:
      return variant_into<Not>(doc, pending, elements, kNotRules, "struct variant Filter::Not with 1 element", out);
    case 4:
      return variant_into<Match>(doc, pending, elements, kMatchRules, "struct variant Filter::Match with 2 elements",
                                 out);
    default:
      return variant_into<MatchAll>(doc, pending, elements, {}, "struct variant Filter::MatchAll with 0 elements",
                                    out);
  }
}

// One filter node of any JSON kind; its nested filters are left pending.
Status content_into(json::Document& doc, std::vector<Pending>& pending, const json::Value& value, Filter& out) {
  if (value.is_object()) {
    const auto members = value.as_text_object().members();
    std::optional<std::size_t> kind;
    for (const json::Member& m : members) {
      if (m.key != "kind") continue;
      if (kind) return fail(duplicate_field("kind"));
      auto k = kind_from_content(m.value);
      if (!k) return propagate(k);
      kind = *k;
    }
    if (!kind) return fail(missing_field("kind"));
    return members_into(doc, pending, *kind, members, out);
  }
  if (value.is_array()) {
    const auto items = value.as_array();
    if (items.empty()) return fail(missing_field("kind"));
    auto kind = kind_from_content(items.front());
    if (!kind) return propagate(kind);
    return elements_into(doc, pending, *kind, items.subspan(1), out);
  }
  return fail(invalid_type(describe(value), kFilterExpecting));
}

// Decodes one node with `decode`, then every filter it left pending, depth
// first: the first slot left is the next one decoded.
template <class DecodeNode>
Result<Filter> decode_tree(json::Document& doc, DecodeNode decode) {
  Filter root;
  std::vector<Pending> pending;
  auto settle = [&pending](std::size_t mark, Status done) {
    if (!done) pending.push_back(Pending{nullptr, nullptr, std::move(done.error())});
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(mark), pending.end());
  };
  settle(0, decode(pending, root));
  while (!pending.empty()) {
    Pending next = std::move(pending.back());
    pending.pop_back();
    if (next.slot == nullptr) return std::unexpected(std::move(next.failure));
    const std::size_t mark = pending.size();
    settle(mark, content_into(doc, pending, *next.value, *next.slot));
  }
  return root;
}

}  // namespace

Result<Filter> variant_from_members(json::Document& doc, std::size_t kind, std::span<const json::Member> members) {
  return decode_tree(doc, [&](std::vector<Pending>& pending, Filter& out) {
    return members_into(doc, pending, kind, members, out);
  });
}

Result<Filter> variant_from_elements(json::Document& doc, std::size_t kind, std::span<const json::Value> elements) {
  return decode_tree(doc, [&](std::vector<Pending>& pending, Filter& out) {
    return elements_into(doc, pending, kind, elements, out);
  });
}

Result<Filter> filter_from_content(json::Document& doc, const json::Value& value) {
  return decode_tree(doc, [&](std::vector<Pending>& pending, Filter& out) {
    return content_into(doc, pending, value, out);
  });
}

}  // namespace msp::request
