// Test helpers: the built plugin library loaded with dlopen, as a host loads
// it, and capture of a file descriptor's output (standard error / output).
#pragma once

#include <cstdio>
#include <string>

#include "boundary/search_plugin.h"

namespace msp::boundary::testing {

// The six exports of the built library. The library is loaded once per test
// program and never unloaded.
struct LoadedPlugin {
  decltype(&search_plugin_abi_version) abi_version;
  decltype(&search_plugin_meta) meta;
  decltype(&search_plugin_init) init;
  decltype(&search_plugin_execute) execute;
  decltype(&search_plugin_free_string) free_string;
  decltype(&search_plugin_drop) drop;

  // execute + copy + free_string; "<null>" for a null response.
  std::string run(const SearchPluginHandle* handle, const char* request) const;
};

// Aborts the test program if the library cannot be loaded.
const LoadedPlugin& plugin();

// Redirects a file descriptor into a temporary file until `finish`, which
// restores it and returns what was written.
class FdCapture {
 public:
  explicit FdCapture(int fd);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;
  std::string finish();

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* file_ = nullptr;
};

}  // namespace msp::boundary::testing
