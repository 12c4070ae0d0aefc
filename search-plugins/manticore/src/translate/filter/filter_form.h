// How a filter is written for the server, beyond its tree: what the
// translation must know of the dataset's fields, and how "equals" writes a
// boolean. Every builder of a body or statement that carries a filter takes
// one; the default form writes the values as given and knows no field.
//
// Numbers. Every integer column of a table holds signed 64-bit values or
// narrower ones, and the server wraps or clamps an integer from 2^63 on
// instead of comparing it: BIGINT 2^63 reads as -2^63 in a JSON body, and an
// SQL literal of 2^64 - 1 matches 2^63 - 1. On such a column a value from 2^63
// on therefore selects what it means, written as its truth (signed_range.h):
// "eq" of it nothing, "ne" everything, a range all or nothing, "in" and
// "not_in" the other values of their list. FLOAT columns and the paths below
// JSON columns hold doubles as large, so there the value is compared as the
// double nearest to it. `id` (the server's unsigned document id), text
// fields and names the lists lack are compared as given.
//
// Booleans. This server version refuses {"equals":{F:true}} ("equals" filter
// expects numeric or string values) but reads {"equals":{F:1}} as the same
// condition on a BOOL field; "in" takes booleans as they are. A body goes
// with booleans as given first, and only after that refusal is it built
// again with them as numbers (operations/filtered_post.h).
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace msp::translate {

// A dataset's fields by how the server compares a number with them. The
// spans view the catalog's constant lists.
struct NumberFields {
  using Names = std::span<const std::string_view>;
  std::array<Names, 4> integers{};  // INTEGER, BIGINT, BOOL, TIMESTAMP
  Names integer_sets{};             // MULTI64: a condition holds for any element
  Names floats{};                   // FLOAT
  Names json{};                     // JSON: the column and the paths below it
};

enum class EqualsBooleans { as_given, as_numbers };

struct FilterForm {
  NumberFields numbers{};
  EqualsBooleans booleans = EqualsBooleans::as_given;
};

}  // namespace msp::translate
