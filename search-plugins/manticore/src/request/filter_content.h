// Decoding filter variants from buffered text-order values.
//
// A filter's members other than its kind are read once into text-order
// values (json/text_value.h: duplicates kept) and decoded from there. Nested
// filters (elements of "clauses", the "clause") are decoded entirely from
// such values; their kind may also be a variant index 0..5. A condition's
// value is kept in the normal form (objects sorted, the later duplicate kept),
// made in `doc`, the document of the request being decoded. The variants are
// decoded by the record engine of request/record.h, and every filter's kind
// is found by the one front end of request/filter_front.h. Nesting costs no
// stack: nested filters wait on a heap stack of their own and are decoded in
// text order, so the fault reported is the first one met in text order,
// however deep.
//
// Failures carry message texts without a position: the caller positions them
// at the point where reading of the buffered subtree stopped. Safe from any
// thread for distinct documents.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "json/document.h"
#include "json/text_value.h"
#include "request/types.h"

namespace msp::request {

// What a filter of the wrong JSON kind is reported against.
inline constexpr std::string_view kFilterExpecting = "internally tagged enum Filter";

// What a variant is decoded from: the members of its object (those that
// belong to no member of the variant, "kind" included, are ignored), or the
// elements of its array from `first_element` on (those after the kind).
struct FilterBody {
  json::TextValue node;
  std::size_t first_element = 0;
};

// The variant `kind` (index into filter_kind_names()) from its body.
Result<Filter> filter_from_body(json::Document& doc, std::size_t kind, const FilterBody& body);

}  // namespace msp::request
