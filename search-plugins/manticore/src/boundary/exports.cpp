// The six exported functions. Each forwards to the boundary layer; this file is
// compiled only into the shared library, whose linker script exports exactly
// these names.
#include <string>

#include "boundary/frame.h"
#include "boundary/handle.h"
#include "boundary/search_plugin.h"
#include "operations/meta.h"

extern "C" {

uint32_t search_plugin_abi_version(void) { return msp::operations::kAbiVersion; }

const char* search_plugin_meta(void) {
  // Built once, by the first caller (others wait), kept until the library is
  // unloaded. Should building throw, nothing is stored, the next call retries,
  // and this one gets an empty text.
  try {
    static const std::string text = msp::operations::meta_text();
    return text.c_str();
  } catch (...) {
    return "";
  }
}

SearchPluginHandle* search_plugin_init(const char* config) { return msp::boundary::init(config); }

char* search_plugin_execute(const SearchPluginHandle* handle, const char* request) {
  return msp::boundary::execute(handle, request);
}

void search_plugin_free_string(char* text) { msp::boundary::free_response(text); }

void search_plugin_drop(SearchPluginHandle* handle) {
  // Destroying the client stops and joins its background work.
  delete handle;
}

}  // extern "C"
