// The C header in a strict C++17 translation unit: self-contained, guarded,
// every function declared with C linkage (the extern "C" redeclarations below
// would conflict otherwise) and with exactly these types.
#include "search_plugin.h"
#include "search_plugin.h"

#include <cstdint>
#include <type_traits>

extern "C" {
uint32_t search_plugin_abi_version(void);
const char* search_plugin_meta(void);
SearchPluginHandle* search_plugin_init(const char* config);
char* search_plugin_execute(const SearchPluginHandle* handle, const char* request);
void search_plugin_free_string(char* text);
void search_plugin_drop(SearchPluginHandle* handle);
}

static_assert(std::is_same_v<decltype(&search_plugin_abi_version), std::uint32_t (*)()>);
static_assert(std::is_same_v<decltype(&search_plugin_meta), const char* (*)()>);
static_assert(std::is_same_v<decltype(&search_plugin_init), SearchPluginHandle* (*)(const char*)>);
static_assert(std::is_same_v<decltype(&search_plugin_execute), char* (*)(const SearchPluginHandle*, const char*)>);
static_assert(std::is_same_v<decltype(&search_plugin_free_string), void (*)(char*)>);
static_assert(std::is_same_v<decltype(&search_plugin_drop), void (*)(SearchPluginHandle*)>);
// The handle stays opaque to hosts.
static_assert(!std::is_void_v<SearchPluginHandle> && std::is_class_v<SearchPluginHandle>);
