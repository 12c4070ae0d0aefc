#include "operations/filtered_post.h"

#include <optional>
#include <string_view>
#include <utility>

#include "json/document.h"
#include "operations/refusal.h"
#include "translate/numeric_booleans.h"

namespace msp::operations {
namespace {

constexpr std::string_view kEqualsReason = R"("equals" filter expects numeric or string values)";

// The server's refusal of a boolean in "equals": "/search" answers it with a
// plain error text, "/update" and "/delete" with an error object naming the
// table.
bool is_boolean_equals_refusal(const PluginError& failure, const json::Document& body) {
  json::Document refusal;
  refusal.view(body);
  refusal.set_root(refusal.object({{"error", refusal.string(kEqualsReason)}}));
  if (is_refusal(failure, 400, refusal.root())) return true;
  const json::Value* index = body.root().find("index");
  if (index == nullptr || !index->is_string()) return false;
  const json::Value reason = refusal.object({{"reason", refusal.string(kEqualsReason)},
                                             {"table", *index},
                                             {"type", "parse_exception"}});
  refusal.set_root(refusal.object({{"error", reason}, {"status", 400}}));
  return is_refusal(failure, 400, refusal.root());
}

// Posts the body, and once more with its booleans written as numbers when
// the server refuses them; `post` sends one body and gives the answer.
template <class Post>
auto with_boolean_retry(const json::Document& body, const Post& post) -> decltype(post(body.root())) {
  auto answer = post(body.root());
  if (answer || !is_boolean_equals_refusal(answer.error(), body)) return answer;
  // The refusal also answers "exists" (an equals null); without a boolean
  // to rewrite, the body would only be the same again.
  const std::optional<json::Document> numeric = translate::with_numeric_booleans(body);
  if (!numeric) return answer;
  return post(numeric->root());
}

}  // namespace

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path, const json::Document& body) {
  return with_boolean_retry(body, [&](const json::Value& sent) { return client.post_json(path, sent); });
}

Result<std::optional<json::Document>> post_filtered(const ManticoreClient& client, std::string_view path,
                                                    const json::Document& body, transport::AnswerText& text) {
  return with_boolean_retry(body, [&](const json::Value& sent) { return client.post_json(path, sent, text); });
}

}  // namespace msp::operations
