#include "operations/filtered_post.h"

#include <optional>
#include <string>
#include <string_view>

#include "json/writer.h"

#include "translate/numeric_booleans.h"

namespace msp::operations {
namespace {

constexpr std::string_view kEqualsReason = R"(\"equals\" filter expects numeric or string values)";

// The client's message for the server's refusal of a boolean in "equals":
// "/search" answers it with a plain error text, "/update" and "/delete" with
// an error object naming the table.
bool is_boolean_equals_refusal(const std::string& message, const json::Value& body) {
  constexpr std::string_view kStatus = "Manticore HTTP 400 Bad Request: ";
  if (!message.starts_with(kStatus)) return false;
  const std::string_view answer = std::string_view(message).substr(kStatus.size());
  if (answer == std::string(R"({"error":")") + std::string(kEqualsReason) + R"("})") return true;
  const json::Value* index = body.find("index");
  if (index == nullptr || !index->is_string()) return false;
  std::string refusal = R"({"error":{"reason":")";
  refusal += kEqualsReason;
  refusal += R"(","table":)";
  json::write_string(index->as_string(), refusal);
  refusal += R"(,"type":"parse_exception"},"status":400})";
  return answer == refusal;
}

}  // namespace

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path, const json::Value& body) {
  Result<json::Document> answer = client.post_json(path, body);
  if (answer || !is_boolean_equals_refusal(answer.error().message, body)) return answer;
  // The refusal also answers "exists" (an equals null); without a boolean
  // to rewrite, the body would only be the same again.
  const std::optional<json::Document> numeric = translate::with_numeric_booleans(body);
  if (!numeric) return answer;
  return client.post_json(path, numeric->root());
}

}  // namespace msp::operations
