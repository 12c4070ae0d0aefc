// The one-key object, the building block of Manticore's query language.
#pragma once

#include <string>
#include <utility>

#include "json/value.h"

namespace msp::translate {

// {key: value}
inline json::Value one_key(std::string key, json::Value value) {
  json::Object object;
  object.set(std::move(key), std::move(value));
  return json::Value(std::move(object));
}

}  // namespace msp::translate
