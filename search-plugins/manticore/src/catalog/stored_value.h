// Whether the server stores a written value as given: the check "upsert" and
// "patch" make on every member whose key is a field of the dataset, before
// anything is sent.
//
// The server converts what it cannot hold without a word: INTEGER and
// TIMESTAMP are unsigned 32-bit and wrap, BIGINT wraps at 2^63, doubles reach
// the integer columns through a 32-bit float, texts are read as numbers or
// dates, a JSON column keeps only arrays and objects and shows its doubles
// with six decimals, and every text ends at a NUL byte. A value it would store
// changed is refused here; one it stores faithfully (or refuses by itself,
// which changes nothing) passes. "/replace" and "/update" convert differently
// (an update writes a double's float bits into an integer column), so the
// check knows which one the value goes to. The rules per column type live in
// stored_value.cpp; docs/datasets.md has the measured table behind them.
//
// Pure; safe from any number of threads.
#pragma once

#include <optional>
#include <string>

#include "catalog/catalog.h"
#include "json/value.h"

namespace msp::catalog {

enum class WriteKind { replace, update };

// "field `{name}` of type {TYPE} cannot hold {value}" for the first member of
// `doc` (in key order) that is a field of `dataset` and whose value the server
// would store changed, {value} being the offending value as compact JSON (for
// a JSON column, the offending part). Nothing when every such member holds, or
// when `doc` is not an object.
std::optional<std::string> unfaithful_member(const DatasetSpec& dataset, const json::Value& doc, WriteKind kind);

}  // namespace msp::catalog
