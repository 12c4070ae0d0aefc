#include "plugin.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace msp::bench {

namespace {

void* symbol(void* lib, const char* name) {
  void* s = dlsym(lib, name);
  if (s == nullptr) {
    std::fprintf(stderr, "bench: %s missing from the plugin library\n", name);
    std::abort();
  }
  return s;
}

// The library built with this program, or the one MSP_BENCH_PLUGIN names (to
// measure another build of it with the same benchmarks).
const char* library_path() {
  const char* other = std::getenv("MSP_BENCH_PLUGIN");
  return other != nullptr && *other != '\0' ? other : MSP_PLUGIN_LIBRARY;
}

Plugin load() {
  void* lib = dlopen(library_path(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    std::fprintf(stderr, "bench: cannot load %s: %s\n", library_path(), dlerror());
    std::abort();
  }
  Plugin p;
  p.init = reinterpret_cast<decltype(p.init)>(symbol(lib, "search_plugin_init"));
  p.execute = reinterpret_cast<decltype(p.execute)>(symbol(lib, "search_plugin_execute"));
  p.free_string = reinterpret_cast<decltype(p.free_string)>(symbol(lib, "search_plugin_free_string"));
  p.drop = reinterpret_cast<decltype(p.drop)>(symbol(lib, "search_plugin_drop"));
  return p;
}

}  // namespace

SearchPluginHandle* Plugin::open(const std::string& url, const std::string& more) const {
  const std::string config = "{\"url\":\"" + url + "\"" + more + "}";
  SearchPluginHandle* h = init(config.c_str());
  if (h == nullptr) std::abort();
  return h;
}

std::string Plugin::run(const SearchPluginHandle* handle, const char* request) const {
  char* r = execute(handle, request);
  std::string out = r == nullptr ? "<null>" : r;
  free_string(r);
  return out;
}

const Plugin& plugin() {
  static const Plugin p = load();
  return p;
}

}  // namespace msp::bench
