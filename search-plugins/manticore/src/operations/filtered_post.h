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

#include <optional>
#include <string_view>

#include "operations/handler.h"

namespace msp::operations {

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path, const json::Document& body);
// The same with each successful answer offered to `text` first
// (transport::AnswerText): no document when it took the answer.
Result<std::optional<json::Document>> post_filtered(const ManticoreClient& client, std::string_view path,
                                                    const json::Document& body, transport::AnswerText& text);

}  // namespace msp::operations
