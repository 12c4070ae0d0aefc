// Filter translation into the JSON bool query, and the query of a write.
//
// Every object built here has one key, so it is made already sorted; field
// names and match texts are copied once into the document, condition values
// are placed as they stand.

#include "translate/body/filter.h"

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/enum_table.h"
#include "json/one_key.h"
#include "translate/body/bool_query.h"
#include "translate/filter/filter_target.h"
#include "translate/filter/filter_walk.h"
#include "translate/filter/simplify.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Value;
using request::ConditionOp;
using request::Filter;

// The occurrence of each junction's bool query, indexed by Junction.
constexpr EnumTable<Junction, std::string_view> kOccurrences{{"must", "should", "must_not"}};

// A comparison as the query object {query:{F:V}}, or {query:{F:{inner:V}}}
// when `inner` is given; indexed by Relation.
struct Spelling {
  std::string_view query;
  std::string_view inner;
};
constexpr EnumTable<Relation, Spelling> kSpellings{{
    {"equals", {}},      // equals
    {"range", "gt"},     // gt
    {"range", "gte"},    // gte
    {"range", "lt"},     // lt
    {"range", "lte"},    // lte
    {"in", {}},          // in
    {"equals", {}},      // is_null: the value is null
    {"match", "query"},  // words
}};

Value match_all(Document& doc) { return one_key(doc, "match_all", empty_object(doc)); }

// {query:{F:V}} or {query:{F:{inner:V}}} of the relation.
Value spelled(Document& doc, std::string_view field, Relation relation, Value value) {
  const Spelling& s = kSpellings[relation];
  const Value operand = s.inner.empty() ? value : one_key(doc, s.inner, value);
  return one_key(doc, s.query, one_key(doc, field, operand));
}

// {"equals":{"id":0}}: the server never stores id 0, so this selects no
// document; under must_not it selects every one.
Value no_document(Document& doc) { return one_key(doc, "equals", one_key(doc, "id", Value(0))); }

// The JSON query object of a filter, built from its clauses up.
class JsonQuery final : public FilterTarget {
 public:
  explicit JsonQuery(Document& doc) : doc_(doc) {}

  void open(Junction) override { built_.open(); }
  void close(Junction junction) override {
    built_.close(bool_query(doc_, kOccurrences[junction], built_.clauses()));
  }
  void compare(const Comparison& c) override {
    const Value query = spelled(doc_, c.field, c.relation, c.list ? doc_.array(*c.list) : c.value);
    built_.push(c.negated ? bool_query(doc_, kOccurrences[Junction::none], query) : query);
  }
  // The words in one field, or an "or" of each field's.
  void match(std::span<const std::string> fields, std::string_view text) override {
    const Value query = doc_.string(text);  // one copy, viewed by every alternative
    const auto words_in = [&](std::size_t i) { built_.push(spelled(doc_, fields[i], Relation::words, query)); };
    if (fields.size() == 1) {
      words_in(0);
      return;
    }
    write_any_of(*this, fields.size(), words_in);
  }
  void match_all() override { built_.push(translate::match_all(doc_)); }

  Value take() { return built_.take(); }

 private:
  Document& doc_;
  ClauseStack<Value> built_;
};

}  // namespace

json::Value translate_filter(json::Document& doc, const request::Filter& filter, const FilterForm& form) {
  JsonQuery query(doc);
  write_filter(filter, form, query);
  return query.take();
}

json::Value write_query(json::Document& doc, const request::Filter* filter, const FilterForm& form) {
  if (filter == nullptr) return match_all(doc);
  Simplified s = simplify_filter(*filter);
  if (std::holds_alternative<SelectsAll>(s)) return match_all(doc);
  if (std::holds_alternative<SelectsNothing>(s)) return no_document(doc);
  return translate_filter(doc, std::get<Filter>(s), form);
}

}  // namespace msp::translate
