// The read operations: "get" and the search family (search, query, scan,
// count, aggregate). Each but "aggregate" (operations/aggregate.h) sends
// exactly one request to "/search". A scan pages by offset, or by the
// server's scroll when the handle is so configured (operations/scroll_scan.h).
#include "operations/read_ops.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "catalog/catalog.h"
#include "operations/aggregate.h"
#include "operations/filter_fields.h"
#include "operations/filtered_post.h"
#include "operations/manticore_id.h"
#include "operations/scroll_scan.h"
#include "translate/answer/count_answer.h"
#include "translate/answer/results.h"
#include "translate/answer/streamed_hits.h"
#include "translate/body/search_body.h"

namespace msp::operations {
namespace {

// Search results written while the answer's text arrives, when it has the
// usual shape (translate/answer/streamed_hits.h).
class HitsAsTheyCome final : public transport::AnswerText {
 public:
  HitsAsTheyCome(const request::Query& query, translate::NextCursor cursor) : query_(query), cursor_(cursor) {}

  bool take(std::string&, std::size_t) override { return false; }
  bool reads_pieces() const override { return true; }
  void begin(std::size_t announced_bytes, std::size_t memory_budget) override {
    streamed_.emplace(query_, cursor_, memory_budget, announced_bytes, kWrittenDataFrontRoom);
  }
  void piece(std::string_view bytes, std::size_t memory_budget) override {
    streamed_->set_memory_budget(memory_budget);
    streamed_->feed(bytes);
  }
  Ending end(std::size_t memory_budget) override {
    streamed_->set_memory_budget(memory_budget);
    Ending ending;
    switch (streamed_->finish()) {
      case translate::StreamedHits::Outcome::result:
        result_ = streamed_->take_result();
        ending.kind = Ending::Kind::made;
        break;
      case translate::StreamedHits::Outcome::text:
        ending.kind = Ending::Kind::text;
        ending.text = streamed_->take_text();
        break;
      case translate::StreamedHits::Outcome::document:
        ending.kind = Ending::Kind::document;
        ending.document = streamed_->take_document();
        break;
      case translate::StreamedHits::Outcome::failure:
        ending.kind = Ending::Kind::unreadable;
        ending.cause = streamed_->failure().message;
        break;
    }
    streamed_.reset();
    return ending;
  }
  // The result, when the answer was made into one.
  std::optional<json::MallocText>& result() { return result_; }

 private:
  const request::Query& query_;
  const translate::NextCursor cursor_;
  std::optional<translate::StreamedHits> streamed_;
  std::optional<json::MallocText> result_;
};

// The count of an ordinary count answer read from its text
// (translate/answer/count_answer.h). Only answers too small to run out of memory
// budget as a document are taken (a document costs at most a few dozen bytes
// per byte of text), so taking one changes nothing but the work done.
class CountText final : public transport::AnswerText {
 public:
  bool take(std::string& body, std::size_t memory_budget) override {
    if (body.size() > kLargestTaken || memory_budget < kLeastBudget) return false;
    total_ = translate::plain_count(body);
    return total_.has_value();
  }
  // The count, when the answer was taken.
  std::uint64_t total() const { return *total_; }

 private:
  static constexpr std::size_t kLargestTaken = std::size_t{64} << 10;
  static constexpr std::size_t kLeastBudget = std::size_t{16} << 20;
  std::optional<std::uint64_t> total_;
};

// Counts are built in the answer's own document unless read from its text.
OperationResult count(const ManticoreClient& client, const translate::FilterForm& form, const FilteredBody& body) {
  CountText counted;
  Result<std::optional<json::Document>> answer = post_filtered(client, "/search", form, body, counted);
  if (!answer) return propagate(answer);
  if (*answer) return Data::written(translate::map_count_result((*answer)->root(), kWrittenDataFrontRoom));
  return Data::written(translate::count_text(counted.total(), kWrittenDataFrontRoom));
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

  using translate::NextCursor;
  const NextCursor cursor = request.operation != request::Operation::scan ? NextCursor::none
                            : client.config().scroll_scans                ? NextCursor::scroll
                                                                          : NextCursor::offset;
  if (cursor == NextCursor::scroll) {
    if (std::optional<std::string> refusal = scroll_scan_refusal(query)) return fail(std::move(*refusal));
  }
  const FilteredBody body = [&](const translate::FilterForm& form) {
    if (cursor == NextCursor::scroll) return translate::build_scroll_body(request.values, query, request.dataset, form);
    return translate::build_search_body(request.values, request.operation, query, request.dataset, form);
  };
  const translate::FilterForm form = filter_form(*dataset);
  if (request.operation == request::Operation::count) return count(client, form, body);
  HitsAsTheyCome streamed(query, cursor);
  Result<std::optional<json::Document>> answer = post_filtered(client, "/search", form, body, streamed);
  if (!answer && cursor == NextCursor::scroll) return fail(scroll_scan_failure(std::move(answer.error()), query));
  if (!answer) return propagate(answer);

  // Search results are written straight from the answer's text, or from its document.
  if (!*answer) return Data::written(std::move(*streamed.result()));
  if (cursor == NextCursor::scroll && translate::full_page_without_token((*answer)->root(), query)) {
    return fail(scroll_without_token());
  }
  return Data::written(
      translate::map_hits_result((*answer)->root(), query, cursor, (*answer)->text_bytes(), kWrittenDataFrontRoom));
}

}  // namespace msp::operations
