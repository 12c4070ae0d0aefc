// Write bodies.
//
// Members are given in ascending key order, so each body object is made from
// already sorted members without a sort of its own.

#include "translate/write_body.h"

#include <utility>
#include <vector>

#include "translate/bool_query.h"
#include "translate/filter.h"

namespace msp::translate {
namespace {

using json::Member;
using json::Object;
using json::Value;

// The members must come in ascending key order.
template <class... M>
Value sorted_object(M&&... members) {
  std::vector<Member> list;
  list.reserve(sizeof...(members));
  (list.push_back(std::forward<M>(members)), ...);
  return Value(Object::from_sorted_members(std::move(list)));
}

// {"doc":doc,"id":id,"index":dataset}: the replace body and the update by id.
Value document_body(std::string_view dataset, std::uint64_t manticore_id, const Value& doc) {
  return sorted_object(Member{"doc", doc}, Member{"id", Value(manticore_id)}, Member{"index", Value(dataset)});
}

}  // namespace

json::Value build_replace_body(std::string_view dataset, std::uint64_t manticore_id, const json::Value& source) {
  return document_body(dataset, manticore_id, source);
}

json::Value build_update_by_id_body(std::string_view dataset, std::uint64_t manticore_id, const json::Value& patch) {
  return document_body(dataset, manticore_id, patch);
}

// Unlike the delete by query, the update wraps its query in a bool "must".
json::Value build_update_by_query_body(std::string_view dataset, const request::Filter* filter,
                                       const json::Value& patch) {
  return sorted_object(Member{"doc", patch}, Member{"index", Value(dataset)},
                       Member{"query", bool_query("must", write_query(filter))});
}

json::Value build_delete_by_id_body(std::string_view dataset, std::uint64_t manticore_id) {
  return sorted_object(Member{"id", Value(manticore_id)}, Member{"index", Value(dataset)});
}

json::Value build_delete_by_query_body(std::string_view dataset, const request::Filter* filter) {
  return sorted_object(Member{"index", Value(dataset)}, Member{"query", write_query(filter)});
}

}  // namespace msp::translate
