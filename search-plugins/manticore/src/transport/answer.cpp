#include "transport/answer.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "transport/failure_text.h"
#include "transport/reason_phrase.h"

namespace msp::transport {

namespace {

bool carries_error_text(const json::Value& answer) {
  if (!answer.is_object()) return false;  // arrays are never errors by this rule
  const json::Value* error = answer.as_object().find("error");
  return error != nullptr && error->is_string() && !error->as_string().empty();
}

}  // namespace

std::size_t answer_memory_budget(std::size_t body_bytes, std::size_t ceiling) {
  constexpr std::size_t kFloor = std::size_t{16} << 20;
  constexpr std::size_t kTimesBody = 4;
  const std::size_t scaled = body_bytes > ceiling / kTimesBody ? ceiling : body_bytes * kTimesBody;
  return std::min(std::max(scaled, kFloor), ceiling);
}

Result<json::Document> read_answer(std::string body, std::size_t memory_budget, bool name_cause, long status) {
  const bool empty = body.empty();
  Result<json::Document> parsed = json::parse_owned(std::move(body), memory_budget);
  if (parsed) return std::move(*parsed);
  return fail(undecodable(name_cause, status, empty, parsed.error().message));
}

PluginError undecodable(bool name_cause, long status, bool empty, std::string_view cause) {
  std::string text = failure_text(FailureText::kDecoding);
  if (!name_cause) return PluginError::decoding(std::move(text));
  text += ": HTTP " + std::to_string(status);
  if (empty) return PluginError::decoding(text + " answer with an empty body");
  return PluginError::decoding(text + " answer is not one JSON value (" + std::string(cause) + ")");
}

bool is_refusal(long status, const json::Value& answer) { return !is_success(status) || carries_error_text(answer); }

Result<json::Document> check_answer(long status, json::Document answer) {
  if (!is_refusal(status, answer.root())) return answer;
  return fail(refusal_failure(status, std::move(answer)));
}

PluginError refusal_failure(long status, json::Document answer) {
  std::string message = failure_message(status, answer.root());
  auto kept = std::make_shared<const json::Document>(std::move(answer));
  std::shared_ptr<const json::Value> root(kept, &kept->root());
  const json::Value* error = root->is_object() ? root->as_object().find("error") : nullptr;
  return PluginError::refusal(Refusal(status, std::move(root), error), std::move(message));
}

PluginError refusal_failure(long status, const json::Value& answer) {
  json::Document copy;
  copy.set_root(copy.import(answer));
  return refusal_failure(status, std::move(copy));
}

std::string failure_message(long status, const json::Value& answer) {
  std::string message = failure_text(FailureText::kRefused);
  message += ' ';
  message += std::to_string(status);
  message += ' ';
  message += reason_phrase(status);
  message += ": ";
  json::write(answer, message);
  return message;
}

}  // namespace msp::transport
