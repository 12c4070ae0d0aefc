// A filter tree as the condition of an SQL WHERE clause, for the statements
// that compute what the server's JSON interface cannot (grouped aggregations).
//
// The condition means what the JSON query of the same tree asks for, read
// the logical way: an empty "in" list selects nothing, an empty "or" nothing,
// "not" of everything nothing (see simplify_filter). It is the SQL target of
// write_filter, which groups wide ORs and reads every condition for it as for
// the JSON query (filter_target.h). Field names must be fields of the table
// or plain paths below one of its JSON fields; values are written as
// literals, quoted and escaped, and an integer from 2^63 on as the table's
// number fields say (filter_form.h). What SQL cannot express fails with a
// message naming it: full text under "or" or "not", more than one full-text
// part, "exists", null, object and nested array values. Pure; safe from any
// number of threads.
#pragma once

#include <string>

#include "base/result.h"
#include "request/types.h"
#include "translate/sql/sql_text.h"

namespace msp::translate {

// The condition text, or "" when the filter selects every document.
Result<std::string> translate_filter_sql(const request::Filter& filter, const SqlTable& table);

}  // namespace msp::translate
