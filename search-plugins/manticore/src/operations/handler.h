// What every operation handler takes and gives: the transport client (never
// the plugin handle), the decoded request, and the `data` of the response or
// a failure. Most handlers give a document; "get" and the search family give
// their results as written text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

#include "base/result.h"
#include "json/document.h"
#include "json/value.h"
#include "json/writer.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::operations {

using request::PluginRequest;
using transport::ManticoreClient;

// The `data` of a response: a document whose root the frame writes, or
// compact JSON text already written (documents, written straight from the
// server's answer; a search's "documents" and "hits" are the same list written
// once). Move-only, as the document is.
class Data {
 public:
  Data(json::Document document) : content_(std::move(document)) {}
  static Data written(json::MallocText json) { return Data(std::move(json)); }

  // The document's root, or nullptr when the data is written text.
  const json::Value* value() const {
    const json::Document* document = std::get_if<json::Document>(&content_);
    return document != nullptr ? &document->root() : nullptr;
  }
  // The written text, or nullptr when the data is a document.
  const json::MallocText* text() const { return std::get_if<json::MallocText>(&content_); }
  // The written text taken out (the frame wraps it in place); the data is
  // left holding empty text. Only for data that is written text.
  json::MallocText take_text() { return std::move(std::get<json::MallocText>(content_)); }

 private:
  explicit Data(json::MallocText json) : content_(std::move(json)) {}

  std::variant<json::Document, json::MallocText> content_;
};

using OperationResult = Result<Data>;

// The bytes the frame puts before written data, {"status":"ok","data":, for
// which large written results keep room in front of their text: the text is
// then handed over where it was written, not moved.
inline constexpr std::size_t kWrittenDataFrontRoom = 22;

}  // namespace msp::operations
