// Posting a body that carries a filter: "/search" for the search family,
// "/update" and "/delete" by query. The contract's body goes first; this
// server version refuses booleans in "equals" conditions with one exact
// answer, and only on that answer the same body goes once more with those
// booleans written as 1 and 0 (translate/numeric_booleans.h), and its answer
// is the result. A refused body changed nothing, so the second try is safe
// for the writes too. Nothing else is ever sent twice.
//
// Stateless; safe from any number of threads.
#pragma once

#include <string_view>

#include "operations/handler.h"

namespace msp::operations {

// `text`, when given, reads the successful answer as post_json does with it.
Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path, const json::Value& body,
                                     transport::AnswerText* text = nullptr);
// The same for a built body, written while the document lives.
inline Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path,
                                            const json::Document& body, transport::AnswerText* text = nullptr) {
  return post_filtered(client, path, body.root(), text);
}

}  // namespace msp::operations
