// Posting a body that carries a filter: "/search" for the search family,
// "/update" and "/delete" by query. The body goes first with its filter in
// the form given; this server version refuses booleans in "equals"
// conditions with one exact answer, and only on that answer is the body
// built once more from the request with those booleans written as 1 and 0
// (translate/filter/filter_form.h) and sent, and its answer is the result. Nothing
// else changes between the two: a patch's document, ranges, "in" lists and
// everything outside the filter go as given. A refused body changed nothing,
// so the second try is safe for the writes too; a second body that would be
// the same as the first (the refusal also answers "exists", an equals null)
// is not sent. Nothing else is ever sent twice.
//
// Stateless; safe from any number of threads.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "operations/handler.h"
#include "translate/filter/filter_form.h"

namespace msp::operations {

// Builds the body with its filter written in the form given.
using FilteredBody = std::function<json::Document(const translate::FilterForm& form)>;

Result<json::Document> post_filtered(const ManticoreClient& client, std::string_view path,
                                     const translate::FilterForm& form, const FilteredBody& build);
// The same with each successful answer offered to `text` first
// (transport::AnswerText): no document when it took the answer.
Result<std::optional<json::Document>> post_filtered(const ManticoreClient& client, std::string_view path,
                                                    const translate::FilterForm& form, const FilteredBody& build,
                                                    transport::AnswerText& text);

}  // namespace msp::operations
