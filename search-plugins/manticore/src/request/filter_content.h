// Decoding filters from buffered JSON values.
//
// The members of a filter other than its outermost "kind" are read once into
// JSON values (objects in text order, duplicates kept) and decoded from there.
// Nested filters (elements of "clauses", the "clause") are decoded entirely
// from such values; their kind may also be a variant index 0..5. A condition's
// value is kept in the normal form (objects sorted, the later duplicate kept),
// made in `doc`, the document of the request being decoded. The variants
// are decoded by the record decoder of request/record.h, fed from the
// buffered members or elements. Nesting costs no stack: nested filters wait
// on a heap stack of their own and are decoded in text order, so the fault
// reported is the first one met in text order, however deep.
//
// Failures carry message texts without a position: the caller positions them
// at the point where reading of the buffered subtree stopped. Safe from any
// thread for distinct documents.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/document.h"
#include "json/value.h"
#include "request/names.h"
#include "request/types.h"

namespace msp::request {

// What a filter of the wrong JSON kind is reported against.
inline constexpr std::string_view kFilterExpecting = "internally tagged enum Filter";

// A filter given as a buffered value of any kind.
Result<Filter> filter_from_content(json::Document& doc, const json::Value& value);

// The variant `kind` (index into filter_kind_names()) from the members of its
// object, in text order; members that belong to no member of the variant,
// "kind" included, are ignored.
Result<Filter> variant_from_members(json::Document& doc, std::size_t kind, std::span<const json::Member> members);

// The variant `kind` from the elements that follow the kind in its array.
Result<Filter> variant_from_elements(json::Document& doc, std::size_t kind, std::span<const json::Value> elements);

}  // namespace msp::request
