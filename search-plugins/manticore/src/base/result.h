// Failures as values, and the one way to pass a failure on.
//
// Every layer reports a failure as a PluginError (base/plugin_error.h: its
// message and its kind) and passes a lower layer's failure up unchanged.
// Result<T> is either the value or the failure; Status is a Result without a
// value. `fail` makes a request failure from a message, or passes on a
// PluginError made elsewhere (a reader's positioned one, a transport failure,
// a refusal); `propagate` hands the failure of a failed Result to the
// enclosing function's caller, unchanged:
//
//   auto key = r.read_string();
//   if (!key) return propagate(key);
//   if (auto done = r.read_colon(); !done) return propagate(done);
//
// `propagate` requires a Result that holds a failure; it moves the failure out
// of a modifiable one (which is discarded right after) and copies it from a
// const one. Header only, the bottom of the layers: it depends on nothing but
// the standard library. Nothing here throws except on allocation.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include "base/plugin_error.h"

namespace msp {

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
