// Recognising the server's refusals among a call's failures: by their kind,
// their status and the server's own answer (base/plugin_error.h), never by
// the failure's text, which is only for the host to read. An answer is
// taken for the refusal expected only when it is that refusal and nothing
// more: another status, another member beside "error", another value is
// another refusal.
// Pure; safe from any number of threads.
#pragma once

#include <string_view>

#include "base/result.h"
#include "json/value.h"

namespace msp::operations {

// The answer of the server's refusal with `status`; nullptr for any other
// failure (another kind or status).
inline const json::Value* refused_answer(const PluginError& failure, long status) {
  const Refusal* refusal = failure.refusal();
  if (refusal == nullptr || refusal->status() != status) return nullptr;
  return &refusal->answer();
}

// The "error" value of the server's refusal with `status` whose answer is
// that one member, {"error": ...}; nullptr otherwise.
inline const json::Value* sole_error(const PluginError& failure, long status) {
  const json::Value* answer = refused_answer(failure, status);
  if (answer == nullptr || !answer->is_object() || answer->as_object().size() != 1) return nullptr;
  return failure.refusal()->error();
}

// Whether the failure is the server's refusal with `status` answered
// {"error": text}, exactly.
inline bool is_refused_with(const PluginError& failure, long status, std::string_view text) {
  const json::Value* error = sole_error(failure, status);
  return error != nullptr && error->is_string() && error->as_string() == text;
}

}  // namespace msp::operations
