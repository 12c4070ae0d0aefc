// Failures as values.
//
// Every layer reports a failure as a PluginError holding one message text and
// passes a lower layer's message up unchanged. Result<T> is either the value or
// the failure; Status is a Result without a value. Nothing here throws.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace msp {

struct PluginError {
  std::string message;
};

template <class T>
using Result = std::expected<T, PluginError>;

using Status = std::expected<void, PluginError>;

inline std::unexpected<PluginError> fail(std::string message) {
  return std::unexpected<PluginError>(PluginError{std::move(message)});
}

}  // namespace msp
