#include "operations/filtered_post.h"

#include <optional>
#include <string_view>

#include "translate/numeric_booleans.h"

namespace msp::operations {
namespace {

// The client's message for the server's refusal of a boolean in "equals".
constexpr std::string_view kBooleanEqualsRefused =
    R"(Manticore HTTP 400 Bad Request: {"error":"\"equals\" filter expects numeric or string values"})";

}  // namespace

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path, const json::Value& body) {
  Result<json::Document> answer = client.post_json(path, body);
  if (answer || answer.error().message != kBooleanEqualsRefused) return answer;
  // The refusal also answers "exists" (an equals null); without a boolean
  // to rewrite, the body would only be the same again.
  const std::optional<json::Document> numeric = translate::with_numeric_booleans(body);
  if (!numeric) return answer;
  return client.post_json(path, numeric->root());
}

}  // namespace msp::operations
