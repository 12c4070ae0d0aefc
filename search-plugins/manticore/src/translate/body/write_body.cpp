// Write bodies.
//
// Members are given in ascending key order, so each body object is made from
// already sorted members without a sort of its own.

#include "translate/body/write_body.h"

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "translate/body/bool_query.h"
#include "translate/body/filter.h"

namespace msp::translate {
namespace {

using json::Document;
using json::Member;
using json::Value;

// The document whose root is an object of these members, which must come in
// ascending key order; `doc` already holds what they refer to.
Document with_root(Document doc, std::initializer_list<Member> members) {
  doc.set_root(doc.sorted_object(std::span<const Member>(members.begin(), members.size())));
  return doc;
}

// {"doc":doc,"id":id,"index":dataset}: the replace body and the update by id.
Document document_body(const Document& values, std::string_view dataset, std::uint64_t manticore_id,
                       const Value& doc) {
  Document body;
  body.view(values);
  const Value index = body.string(dataset);
  return with_root(std::move(body), {{"doc", doc}, {"id", Value(manticore_id)}, {"index", index}});
}

}  // namespace

json::Document build_replace_body(const json::Document& values, std::string_view dataset, std::uint64_t manticore_id,
                                  const json::Value& source) {
  return document_body(values, dataset, manticore_id, source);
}

json::Document build_update_by_id_body(const json::Document& values, std::string_view dataset,
                                       std::uint64_t manticore_id, const json::Value& patch) {
  return document_body(values, dataset, manticore_id, patch);
}

// Unlike the delete by query, the update wraps its query in a bool "must".
json::Document build_update_by_query_body(const json::Document& values, std::string_view dataset,
                                          const request::Filter* filter, const json::Value& patch,
                                          const FilterForm& form) {
  Document body;
  body.view(values);
  const Value index = body.string(dataset);
  const Value query = bool_query(body, "must", write_query(body, filter, form));
  return with_root(std::move(body), {{"doc", patch}, {"index", index}, {"query", query}});
}

json::Document build_delete_by_id_body(std::string_view dataset, std::uint64_t manticore_id) {
  Document body;
  const Value index = body.string(dataset);
  return with_root(std::move(body), {{"id", Value(manticore_id)}, {"index", index}});
}

json::Document build_delete_by_query_body(const json::Document& values, std::string_view dataset,
                                          const request::Filter* filter, const FilterForm& form) {
  Document body;
  body.view(values);
  const Value index = body.string(dataset);
  const Value query = write_query(body, filter, form);
  return with_root(std::move(body), {{"index", index}, {"query", query}});
}

json::Document with_cluster(json::Document body, std::string_view cluster) {
  const std::span<const Member> own = body.root().as_object().members();
  std::vector<Member> members;
  members.reserve(own.size() + 1);
  members.push_back({"cluster", body.string(cluster)});
  members.insert(members.end(), own.begin(), own.end());
  body.set_root(body.sorted_object(members));
  return body;
}

}  // namespace msp::translate
