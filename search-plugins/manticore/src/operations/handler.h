// What every operation handler takes and gives: the transport client (never
// the plugin handle), the decoded request, and the `data` of the response or
// a failure. Most handlers give a value; "get" and the search family give
// their results as written text.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "json/value.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using request::PluginRequest;
using transport::ManticoreClient;

// The `data` of a response: a value for the frame to write, or compact JSON
// text already written (documents, written straight from the server's answer;
// a search's "documents" and "hits" are the same list written once).
class Data {
 public:
  Data(json::Value value) : content_(std::move(value)) {}
  static Data written(std::string json) {
    Data data{json::Value()};
    data.content_ = std::move(json);
    return data;
  }

  // The value, or nullptr when the data is written text.
  const json::Value* value() const { return std::get_if<json::Value>(&content_); }
  // The written text, or nullptr when the data is a value.
  const std::string* text() const { return std::get_if<std::string>(&content_); }

 private:
  std::variant<json::Value, std::string> content_;
};

using OperationResult = Result<Data>;

}  // namespace msp::operations
