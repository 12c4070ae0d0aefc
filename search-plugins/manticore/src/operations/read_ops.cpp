// The read operations: "get" and the search family (search, query, scan,
// count, aggregate). Each but "aggregate" (operations/aggregate.h) sends
// exactly one request to "/search".
#include "operations/read_ops.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "catalog/catalog.h"
#include "operations/aggregate.h"
#include "operations/filtered_post.h"
#include "operations/manticore_id.h"
#include "translate/count_answer.h"
#include "translate/results.h"
#include "translate/search_body.h"

namespace msp::operations {

namespace {

// An ordinary count answer is read from its text (translate/count_answer.h);
// any other is read as a document and the count built in it.
OperationResult count(const ManticoreClient& client, const json::Document& body) {
  std::uint64_t total = 0;
  const ManticoreClient::Glance take_count = [&total](std::string_view text) {
    const std::optional<std::uint64_t> n = translate::plain_count(text);
    if (n) total = *n;
    return n.has_value();
  };
  Result<std::optional<json::Document>> answer = post_filtered(client, "/search", body, take_count);
  if (!answer) return propagate(answer);
  if (*answer) return translate::map_count_result(std::move(**answer));
  return Data::written(translate::count_text(total));
}

}  // namespace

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

  const json::Document body = translate::build_search_body(request.values, request.operation, query, request.dataset);
  if (request.operation == request::Operation::count) return count(client, body);
  Result<json::Document> answer = post_filtered(client, "/search", body);
  if (!answer) return propagate(answer);

  // Search results are written straight from the answer.
  return Data::written(translate::map_hits_result(answer->root(), query, request.operation == request::Operation::scan,
                                                  answer->text_bytes()));
}

}  // namespace msp::operations
