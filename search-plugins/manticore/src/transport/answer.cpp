#include "transport/answer.h"

#include <string>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "transport/reason_phrase.h"

namespace msp::transport {

namespace {

bool carries_error_text(const json::Value& answer) {
  if (!answer.is_object()) return false;  // arrays are never errors by this rule
  const json::Value* error = answer.as_object().find("error");
  return error != nullptr && error->is_string() && !error->as_string().empty();
}

}  // namespace

Result<json::Document> examine_answer(long status, std::string body) {
  Result<json::Document> parsed = json::parse_owned(std::move(body));
  if (!parsed) return fail("error decoding response body");
  if (status >= 200 && status <= 299 && !carries_error_text(parsed->root())) return std::move(*parsed);

  return fail(failure_message(status, parsed->root()));
}

std::string failure_message(long status, const json::Value& answer) {
  std::string message = "Manticore HTTP ";
  message += std::to_string(status);
  message += ' ';
  message += reason_phrase(status);
  message += ": ";
  json::write(answer, message);
  return message;
}

}  // namespace msp::transport
