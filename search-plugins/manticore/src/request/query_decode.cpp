// Query, Sort and Aggregation: member tables in declaration order (the order
// of the positional form).

#include "request/query_decode.h"

#include "request/filter_decode.h"
#include "request/names.h"
#include "request/record.h"
#include "request/unit_variant.h"

namespace msp::request {

namespace {

// Reordering entries changes what positional input means: ["price", true] sets field to price and
// descending to true.
constexpr MemberRule<Sort> kSortMembers[] = {
    {"field", [](json::Reader& r, Sort& s) { return decode_string(r, s.field); }, true},
    {"descending", [](json::Reader& r, Sort& s) { return decode_bool(r, s.descending); }},
};
constexpr RecordShape kSortShape = record_shape("struct Sort", kSortMembers);

// Binds the shape and table so that decode_list can call this once per element with just a reader
// and a target.
Status decode_sort(json::Reader& r, Sort& out) {
  return decode_record<Sort>(r, kSortShape, kSortMembers, out);
}

constexpr MemberRule<Aggregation> kAggregationMembers[] = {
    {"name", [](json::Reader& r, Aggregation& a) { return decode_string(r, a.name); }, true},
    {"operation",
     [](json::Reader& r, Aggregation& a) -> Status {
       // Adapts the reader to the input interface decode_unit_variant expects; reading goes on
       // from the reader's current position.
       StreamInput in(r);
       auto index = decode_unit_variant(in, aggregation_op_names());
       if (!index) return propagate(index);
       // Valid because the name table follows the enumerator order: "avg" is found at index 3, the
       // value of its enumerator.
       a.operation = static_cast<AggregationOp>(*index);
       return {};
     },
     true},
    {"field", [](json::Reader& r, Aggregation& a) { return decode_optional_string(r, a.field); }},
};
constexpr RecordShape kAggregationShape = record_shape("struct Aggregation", kAggregationMembers);

Status decode_aggregation(json::Reader& r, Aggregation& out) {
  return decode_record<Aggregation>(r, kAggregationShape, kAggregationMembers, out);
}

// A filter other than null needs a reader that has a document, since decode_optional_filter
// asserts one and keeps the filter's values there. Offset and cursor are stored independently
// here; effective_offset later decides which one applies.
constexpr MemberRule<Query> kQueryMembers[] = {
    {"filter", [](json::Reader& r, Query& q) { return decode_optional_filter(r, q.filter); }},
    {"sort", [](json::Reader& r, Query& q) { return decode_list<Sort>(r, q.sort, decode_sort); }},
    {"random", [](json::Reader& r, Query& q) { return decode_bool(r, q.random); }},
    {"offset", [](json::Reader& r, Query& q) { return decode_u64(r, q.offset); }},
    {"limit", [](json::Reader& r, Query& q) { return decode_u64(r, q.limit); }},
    {"fields", [](json::Reader& r, Query& q) { return decode_list<std::string>(r, q.fields, decode_string); }},
    {"aggregations",
     [](json::Reader& r, Query& q) { return decode_list<Aggregation>(r, q.aggregations, decode_aggregation); }},
    {"group_by", [](json::Reader& r, Query& q) { return decode_list<std::string>(r, q.group_by, decode_string); }},
    {"cursor", [](json::Reader& r, Query& q) { return decode_optional_string(r, q.cursor); }},
};
constexpr RecordShape kQueryShape = record_shape("struct Query", kQueryMembers);

}  // namespace

Status decode_optional_query(json::Reader& r, std::optional<Query>& out) {
  // No other JSON value starts with n, so one character of lookahead separates null from a query.
  // read_literal still has to consume the word, and its failure is passed on.
  if (r.peek_ws() == 'n') {
    if (auto done = r.read_literal(); !done) return propagate(done);
    out.reset();
    return {};
  }
  // emplace discards any earlier query and starts from the defaults, which members absent from the
  // input keep. It runs before decoding, so out holds a value even when decoding fails; callers
  // must check the status, not the optional.
  return decode_record<Query>(r, kQueryShape, kQueryMembers, out.emplace());
}

}  // namespace msp::request
