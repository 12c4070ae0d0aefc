// The bodies of the write operations, each an object with its members in
// ascending key order:
//
//   "/replace"  {"doc":source,"id":id,"index":dataset}           one per document
//   "/update"   {"doc":patch,"id":id,"index":dataset}            by id
//               {"doc":patch,"index":dataset,"query":{"bool":{"must":[q]}}}
//   "/delete"   {"id":id,"index":dataset}                        by id
//               {"index":dataset,"query":q}
//
// For a table in a replication cluster each body also names the cluster:
// with_cluster(body, "c") gives {"cluster":"c",...} ("cluster" sorts before
// every other member).
//
// `id` is the document's Manticore id and q is write_query(filter) (filter.h):
// the server is never sent a part of a filter that it would misread as the
// whole table. Each body is a document of its own whose root is the body; it
// views the source or patch (and the filter's condition values) where they
// stand in `values`, the request's document, which must outlive it. Nothing here checks the request; the
// write operations do that before building a body. Pure; safe from any number
// of threads.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/document.h"
#include "json/value.h"
#include "request/types.h"
#include "translate/filter/filter_form.h"

namespace msp::translate {

json::Document build_replace_body(const json::Document& values, std::string_view dataset, std::uint64_t manticore_id,
                                  const json::Value& source);

json::Document build_update_by_id_body(const json::Document& values, std::string_view dataset,
                                       std::uint64_t manticore_id, const json::Value& patch);
// `filter` may be null: every document of the table. It goes in `form`
// (filter_form.h); the patch goes as given whatever the form.
json::Document build_update_by_query_body(const json::Document& values, std::string_view dataset,
                                          const request::Filter* filter, const json::Value& patch,
                                          const FilterForm& form = {});

json::Document build_delete_by_id_body(std::string_view dataset, std::uint64_t manticore_id);
// `filter` may be null: every document of the table.
json::Document build_delete_by_query_body(const json::Document& values, std::string_view dataset,
                                          const request::Filter* filter, const FilterForm& form = {});

// The body with the member "cluster" first; the body's own members stay as
// they are, views included.
json::Document with_cluster(json::Document body, std::string_view cluster);

}  // namespace msp::translate
