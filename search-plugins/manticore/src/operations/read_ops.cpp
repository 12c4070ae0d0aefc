// The read operations: "get" and the search family (search, query, scan,
// count, aggregate). Each but "aggregate" (operations/aggregate.h) sends
// exactly one request to "/search".
#include "operations/read_ops.h"

#include <utility>

#include "catalog/catalog.h"
#include "operations/aggregate.h"
#include "operations/filtered_post.h"
#include "operations/manticore_id.h"
#include "translate/results.h"
#include "translate/search_body.h"

namespace msp::operations {

OperationResult get(const ManticoreClient& client, const PluginRequest& request) {
  if (!request.id) return fail("get requires document id");
  // The dataset goes to the server unchecked; the server answers for unknown tables.
  Result<json::Document> answer =
      client.post_json("/search", translate::build_get_body(request.dataset, manticore_id(*request.id)));
  if (!answer) return propagate(answer);
  return Data::written(translate::map_get_result(answer->root()));
}

OperationResult search_family(const ManticoreClient& client, const PluginRequest& request) {
  auto dataset = catalog::find_dataset(request.dataset);
  if (!dataset) return propagate(dataset);
  if (request.operation == request::Operation::aggregate) return aggregate(client, request, **dataset);
  static const request::Query kDefaultQuery{};
  const request::Query& query = request.query ? *request.query : kDefaultQuery;

  Result<json::Document> answer =
      post_filtered(client, "/search", translate::build_search_body(request.values, request.operation, query, request.dataset));
  if (!answer) return propagate(answer);

  // Counts are built in the answer's own document; search results are
  // written straight from it.
  if (request.operation == request::Operation::count) return translate::map_count_result(std::move(*answer));
  return Data::written(translate::map_hits_result(answer->root(), query, request.operation == request::Operation::scan,
                                                  answer->text_bytes()));
}

}  // namespace msp::operations
