// Turning a filter tree into a Manticore query object.
//
// `translate_filter` is pure, cannot fail and is linear in the tree. It builds
// the query in `doc`, copying the field names and match texts there; condition
// values are placed as they stand, so `doc` must view the document they live
// in (the request's: Document::view), which must outlive it. The form says
// what the dataset's fields compare and how "equals" writes booleans
// (filter_form.h). The query is the JSON target of write_filter, which groups
// wide "or"s and reads every condition for it as for the SQL condition
// (filter_target.h). A write's query is the simplified tree's
// (filter/simplify.h). Safe from any number of threads.
#pragma once

#include "json/document.h"
#include "json/value.h"
#include "request/types.h"
#include "translate/filter/filter_form.h"

namespace msp::translate {

json::Value translate_filter(json::Document& doc, const request::Filter& filter, const FilterForm& form = {});

// The query a write operation sends for an optional filter: {"match_all":{}}
// when there is none or it selects everything, {"equals":{"id":0}} when it
// selects nothing, the translation of the simplified filter otherwise.
json::Value write_query(json::Document& doc, const request::Filter* filter, const FilterForm& form = {});

}  // namespace msp::translate
