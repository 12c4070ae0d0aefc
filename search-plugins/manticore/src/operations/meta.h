// The plugin's description: engine, name, version, ABI and schema versions, the
// operation names and the dataset names. Constant; safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "json/document.h"
#include "json/value.h"

namespace msp::operations {

inline constexpr std::uint32_t kAbiVersion = 1;
inline constexpr std::uint32_t kSchemaVersion = 1;

// The meta text: compact JSON with the members in declaration order
// (engine, name, version, abi_version, schema_version, operations, datasets).
std::string meta_text();
// The same members as a JSON object (keys sorted), the "describe" result: a
// document of no storage of its own whose root views the description, which
// lives in static storage until the library is unloaded.
json::Document describe_document();

}  // namespace msp::operations
