// Failures as values, and the one way to pass a failure on.
//
// Every layer reports a failure as a PluginError holding one message text and
// passes a lower layer's message up unchanged. Result<T> is either the value or
// the failure; Status is a Result without a value. `fail` makes a new failure
// from a message (or passes on a PluginError made elsewhere, such as a
// reader's positioned one); `propagate` hands the failure of a failed Result to the
// enclosing function's caller, unchanged:
//
//   auto key = r.read_string();
//   if (!key) return propagate(key);
//   if (auto done = r.read_colon(); !done) return propagate(done);
//
// `propagate` requires a Result that holds a failure; it moves the message out
// of a modifiable one (which is discarded right after) and copies it from a
// const one. Header only, the bottom of the layers: it depends on nothing but
// the standard library. Nothing here throws except on allocation.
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

// The same for a failure already made (a positioned one, for instance).
inline std::unexpected<PluginError> fail(PluginError error) {
  return std::unexpected<PluginError>(std::move(error));
}

template <class T>
std::unexpected<PluginError> propagate(Result<T>& failed) {
  return std::unexpected<PluginError>(std::move(failed.error()));
}

template <class T>
std::unexpected<PluginError> propagate(Result<T>&& failed) {
  return std::unexpected<PluginError>(std::move(failed.error()));
}

template <class T>
std::unexpected<PluginError> propagate(const Result<T>& failed) {
  return std::unexpected<PluginError>(failed.error());
}

}  // namespace msp
