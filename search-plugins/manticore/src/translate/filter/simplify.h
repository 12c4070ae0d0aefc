// Folding the parts of a filter tree that select everything or nothing.
//
// The server reads an empty "in" list, an empty "should" and must_not around
// whole-table parts as "every document"; the writes by query and the SQL
// condition must never act on such a misreading, so these parts are folded
// away before the tree is written. Pure; the simplified tree views the
// condition values of the one it was made from. Safe from any number of
// threads.
#pragma once

#include <variant>

#include "request/types.h"

namespace msp::translate {

struct SelectsAll {};
struct SelectsNothing {};
using Simplified = std::variant<request::Filter, SelectsAll, SelectsNothing>;

Simplified simplify_filter(const request::Filter& filter);

}  // namespace msp::translate
