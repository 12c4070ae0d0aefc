// Recognising one exact refusal of the server among a call's failures: the
// transport reports an answer outside 200-299 as "Manticore HTTP {code}
// {reason}: {answer}", so a refusal is that text for the answer expected.
// Pure; safe from any number of threads.
#pragma once

#include "base/result.h"
#include "json/value.h"
#include "transport/answer.h"

namespace msp::operations {

inline bool is_refusal(const PluginError& failure, long status, const json::Value& answer) {
  return failure.message == transport::failure_message(status, answer);
}

}  // namespace msp::operations
