#include "operations/filtered_post.h"

#include <optional>
#include <string_view>
#include <utility>

#include "json/document.h"
#include "json/writer.h"
#include "operations/refusal.h"

namespace msp::operations {
namespace {

constexpr std::string_view kEqualsReason = R"("equals" filter expects numeric or string values)";

// The server's refusal of a boolean in "equals": "/search" answers it with a
// plain error text, "/update" and "/delete" with an error object naming the
// table.
bool is_boolean_equals_refusal(const PluginError& failure, const json::Document& body) {
  if (is_refused_with(failure, 400, kEqualsReason)) return true;
  const json::Value* answer = refused_answer(failure, 400);
  const json::Value* index = body.root().find("index");
  if (answer == nullptr || index == nullptr || !index->is_string()) return false;
  json::Document refusal;
  refusal.view(body);
  const json::Value reason = refusal.object({{"reason", refusal.string(kEqualsReason)},
                                             {"table", *index},
                                             {"type", "parse_exception"}});
  return *answer == refusal.object({{"error", reason}, {"status", 400}});
}

// Posts the body in `form`, and once more built with numeric booleans when
// the server refuses its booleans; `post` sends one body and gives the answer.
template <class Post>
auto with_boolean_retry(const translate::FilterForm& form, const FilteredBody& build, const Post& post)
    -> decltype(post(json::Value())) {
  const json::Document body = build(form);
  auto answer = post(body.root());
  if (answer || form.booleans == translate::EqualsBooleans::as_numbers ||
      !is_boolean_equals_refusal(answer.error(), body)) {
    return answer;
  }
  translate::FilterForm numeric = form;
  numeric.booleans = translate::EqualsBooleans::as_numbers;
  const json::Document again = build(numeric);
  // Without a boolean to write as a number the body is the refused one.
  if (json::to_string(again.root()) == json::to_string(body.root())) return answer;
  return post(again.root());
}

}  // namespace

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path,
                                     const translate::FilterForm& form, const FilteredBody& build) {
  return with_boolean_retry(form, build, [&](const json::Value& sent) { return client.post_json(path, sent); });
}

Result<std::optional<json::Document>> post_filtered(const ManticoreClient& client, std::string_view path,
                                                    const translate::FilterForm& form, const FilteredBody& build,
                                                    transport::AnswerText& text) {
  return with_boolean_retry(form, build,
                            [&](const json::Value& sent) { return client.post_json(path, sent, text); });
}

}  // namespace msp::operations
