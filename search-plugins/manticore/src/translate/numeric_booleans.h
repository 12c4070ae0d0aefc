// Booleans of "equals" conditions written as numbers: the one rewrite a body
// gets when the server refuses it for them. This server version refuses
// {"equals":{F:true}} ("equals" filter expects numeric or string values) but
// reads {"equals":{F:1}} as the same condition on a BOOL field; "in" takes
// booleans as they are and is left alone.
//
// Pure; safe from any number of threads.
#pragma once

#include <optional>

#include "json/document.h"
#include "json/value.h"

namespace msp::translate {

// A copy of `body` with every boolean value of an "equals" condition written
// as 1 (true) or 0 (false), or nothing when the body has no such value. The
// copy views the parts of `body` it leaves unchanged, so `body` must outlive it.
std::optional<json::Document> with_numeric_booleans(const json::Document& body);

}  // namespace msp::translate
