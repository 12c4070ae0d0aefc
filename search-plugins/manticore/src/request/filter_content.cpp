#include "request/filter_content.h"

#include <cstdint>
#include <memory>
#include <utility>

#include "request/messages.h"
#include "request/names.h"

namespace msp::request {

namespace {

constexpr std::string_view kKindIndexExpecting = "variant index 0 <= i < 6";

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

Status clauses_from(json::Document& doc, const json::Value& v, std::vector<Filter>& out) {
  if (!v.is_array()) return fail(invalid_type(describe(v), "a sequence"));
  out.reserve(v.as_array().size());
  for (const json::Value& item : v.as_array()) {
    auto clause = filter_from_content(doc, item);
    if (!clause) return propagate(clause);
    out.push_back(std::move(*clause));
  }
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

// --- Variants: one member table each, in member order.

// `doc` is where values kept by the filter are made (see filter_content.h).
template <class V>
struct ContentRule {
  std::string_view key;
  Status (*decode)(json::Document& doc, const json::Value&, V&);
};

constexpr ContentRule<Condition> kConditionRules[] = {
    {"field", [](json::Document&, const json::Value& v, Condition& c) { return string_from(v, c.field); }},
    {"op", [](json::Document&, const json::Value& v, Condition& c) { return op_from(v, c.op); }},
    {"value",
     [](json::Document& doc, const json::Value& v, Condition& c) -> Status {
       // Buffered objects are in text order; the kept value is in the normal form.
       c.value = doc.normalize(v);
       return {};
     }},
};
constexpr ContentRule<And> kAndRules[] = {
    {"clauses", [](json::Document& doc, const json::Value& v, And& a) { return clauses_from(doc, v, a.clauses); }},
};
constexpr ContentRule<Or> kOrRules[] = {
    {"clauses", [](json::Document& doc, const json::Value& v, Or& o) { return clauses_from(doc, v, o.clauses); }},
};
constexpr ContentRule<Not> kNotRules[] = {
    {"clause",
     [](json::Document& doc, const json::Value& v, Not& n) -> Status {
       auto clause = filter_from_content(doc, v);
       if (!clause) return propagate(clause);
       n.clause = std::make_unique<Filter>(std::move(*clause));
       return {};
     }},
};
constexpr ContentRule<Match> kMatchRules[] = {
    {"fields", [](json::Document&, const json::Value& v, Match& m) { return strings_from(v, m.fields); }},
    {"query", [](json::Document&, const json::Value& v, Match& m) { return string_from(v, m.query); }},
};

// Object form: members in text order, then the first missing one in member order.
template <class V>
Result<Filter> from_members(json::Document& doc, std::span<const json::Member> members,
                            std::span<const ContentRule<V>> rules) {
  Filter filter;
  V& node = filter.node.template emplace<V>();
  std::uint32_t seen = 0;
  for (const json::Member& m : members) {
    std::size_t i = 0;
    while (i < rules.size() && rules[i].key != m.key) ++i;
    if (i == rules.size()) continue;
    const std::uint32_t bit = std::uint32_t{1} << i;
    if ((seen & bit) != 0) return fail(duplicate_field(rules[i].key));
    seen |= bit;
    if (auto done = rules[i].decode(doc, m.value, node); !done) return propagate(done);
  }
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if ((seen & (std::uint32_t{1} << i)) == 0) return fail(missing_field(rules[i].key));
  }
  return filter;
}

// Positional form: exactly one element per member.
template <class V>
Result<Filter> from_elements(json::Document& doc, std::span<const json::Value> elements,
                             std::span<const ContentRule<V>> rules, std::string_view length_expecting) {
  Filter filter;
  V& node = filter.node.template emplace<V>();
  for (std::size_t i = 0; i < rules.size(); ++i) {
    if (i >= elements.size()) return fail(invalid_length(i, length_expecting));
    if (auto done = rules[i].decode(doc, elements[i], node); !done) return propagate(done);
  }
  if (elements.size() > rules.size()) {
    return fail(invalid_length(elements.size(), elements_in_sequence(rules.size())));
  }
  return filter;
}

}  // namespace

Result<Filter> variant_from_members(json::Document& doc, std::size_t kind, std::span<const json::Member> members) {
  switch (kind) {
    case 0:
      return from_members<Condition>(doc, members, kConditionRules);
    case 1:
      return from_members<And>(doc, members, kAndRules);
    case 2:
      return from_members<Or>(doc, members, kOrRules);
    case 3:
      return from_members<Not>(doc, members, kNotRules);
    case 4:
      return from_members<Match>(doc, members, kMatchRules);
    default:
      // match_all has no members: every key is ignored.
      return from_members<MatchAll>(doc, members, {});
  }
}

Result<Filter> variant_from_elements(json::Document& doc, std::size_t kind, std::span<const json::Value> elements) {
  switch (kind) {
    case 0:
      return from_elements<Condition>(doc, elements, kConditionRules,
                                      "struct variant Filter::Condition with 3 elements");
    case 1:
      return from_elements<And>(doc, elements, kAndRules, "struct variant Filter::And with 1 element");
    case 2:
      return from_elements<Or>(doc, elements, kOrRules, "struct variant Filter::Or with 1 element");
    case 3:
      return from_elements<Not>(doc, elements, kNotRules, "struct variant Filter::Not with 1 element");
    case 4:
      return from_elements<Match>(doc, elements, kMatchRules, "struct variant Filter::Match with 2 elements");
    default:
      return from_elements<MatchAll>(doc, elements, {}, "struct variant Filter::MatchAll with 0 elements");
  }
}

Result<Filter> filter_from_content(json::Document& doc, const json::Value& value) {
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
    return variant_from_members(doc, *kind, members);
  }
  if (value.is_array()) {
    const auto items = value.as_array();
    if (items.empty()) return fail(missing_field("kind"));
    auto kind = kind_from_content(items.front());
    if (!kind) return propagate(kind);
    return variant_from_elements(doc, *kind, items.subspan(1));
  }
  return fail(invalid_type(describe(value), kFilterExpecting));
}

}  // namespace msp::request
