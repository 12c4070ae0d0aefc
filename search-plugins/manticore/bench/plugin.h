// The built plugin library, loaded with dlopen the way a host loads it: the
// one built with the bench, or the file the environment variable
// MSP_BENCH_PLUGIN names. Loaded once per process on first use and never
// unloaded. Thread-safe.
#pragma once

#include <string>

#include "boundary/search_plugin.h"

namespace msp::bench {

struct Plugin {
  decltype(&search_plugin_init) init;
  decltype(&search_plugin_execute) execute;
  decltype(&search_plugin_free_string) free_string;
  decltype(&search_plugin_drop) drop;

  // A handle whose base url is `url`, with the configuration members
  // `more` (",\"key\":value..."); aborts when init fails.
  SearchPluginHandle* open(const std::string& url, const std::string& more = "") const;
  // execute, copy, free_string.
  std::string run(const SearchPluginHandle* handle, const char* request) const;
};

// Aborts the program when the library cannot be loaded.
const Plugin& plugin();

}  // namespace msp::bench
