// The read operations: "get" and the search family (search, query, scan,
// count, aggregate). Each but "aggregate" (operations/aggregate.h) sends
// exactly one request to "/search".
#include "operations/read_ops.h"

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog.h"
#include "operations/aggregate.h"
#include "operations/filtered_post.h"
#include "operations/manticore_id.h"
#include "translate/results.h"
#include "translate/search_body.h"
#include "translate/streamed_hits.h"

namespace msp::operations {
namespace {

// Search results written straight from the answer's text when it has the
// usual shape (translate/streamed_hits.h).
class StreamedHits final : public transport::AnswerText {
 public:
  StreamedHits(const request::Query& query, bool is_scan) : query_(query), is_scan_(is_scan) {}

  bool take(std::string& body, std::size_t memory_budget) override {
    result_ = translate::stream_hits_result(body, query_, is_scan_, memory_budget, kWrittenDataFrontRoom);
    return result_.has_value();
  }
  // The result, when the answer was taken.
  std::optional<json::MallocText>& result() { return result_; }

 private:
  const request::Query& query_;
  const bool is_scan_;
  std::optional<json::MallocText> result_;
};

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

  const bool is_count = request.operation == request::Operation::count;
  const bool is_scan = request.operation == request::Operation::scan;
  StreamedHits streamed(query, is_scan);
  Result<json::Document> answer = post_filtered(
      client, "/search", translate::build_search_body(request.operation, query, request.dataset),
      is_count ? nullptr : &streamed);
  if (!answer) return propagate(answer);

  // Counts are built in the answer's own document; search results are
  // written straight from its text, or from it.
  if (is_count) return translate::map_count_result(std::move(*answer));
  if (streamed.result()) return Data::written(std::move(*streamed.result()));
  return Data::written(
      translate::map_hits_result(answer->root(), query, is_scan, answer->text_bytes(), kWrittenDataFrontRoom));
}

}  // namespace msp::operations
