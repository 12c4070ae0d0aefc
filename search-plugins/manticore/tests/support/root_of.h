// The root of a document made in the same full expression, for assertions:
// `Document::root()` does not compile on a temporary, so that no view outlives
// its document; `root_of(parse(text))` is the explicit form for a value used
// before the end of the statement, and only there.
#pragma once

#include "json/document.h"
#include "json/value.h"

namespace msp::testing {

inline const json::Value& root_of(const json::Document& doc) { return doc.root(); }

}  // namespace msp::testing
