// "aggregate": the contract's "/search" body first, unchanged; further
// exchanges only on the server's own signals that its JSON interface cannot
// compute what was asked:
// - grouped, the 400 refusal of nested aggregations: the groups come from SQL
//   instead, a statement that bounds their number and one that ranks them
//   all and answers the page (translate/sql/grouped_sql.h);
// - ungrouped, the refusal of a sort key that names an aggregation: the same
//   body once more without "sort" (one row has no order);
// - ungrouped, a count or distinct count answered with "buckets" instead of
//   a "value": the number of matches from the same answer when it is exact,
//   else from the "count" body; a distinct count of a field from one
//   distinct-count body per field in a window of that many groups
//   (translate/answer/aggregate_counts.h).
// Before anything is sent, an ungrouped distinct count of a field that can
// hold several values, or of a name the dataset lacks, is refused
// (translate/sql/aggregate_fields.h). Any other answer, refusal or failure is
// mapped or passed on as it is, with no further exchange. Stateless; safe
// from any number of threads.
#pragma once

#include "catalog/catalog.h"
#include "operations/handler.h"

namespace msp::operations {

OperationResult aggregate(const ManticoreClient& client, const PluginRequest& request,
                          const catalog::DatasetSpec& dataset);

}  // namespace msp::operations
