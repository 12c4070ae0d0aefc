// The one-key object, the building block of Manticore's query language.
#pragma once

#include <span>
#include <string_view>

#include "json/document.h"
#include "json/value.h"

namespace msp::json {

// {key: value}, made in doc (the key is copied there).
inline json::Value one_key(json::Document& doc, std::string_view key, json::Value value) {
  const json::Member member{key, value};
  return doc.sorted_object(std::span<const json::Member>(&member, 1));
}

// {}
inline json::Value empty_object(json::Document& doc) { return doc.object(std::span<const json::Member>()); }

}  // namespace msp::json
