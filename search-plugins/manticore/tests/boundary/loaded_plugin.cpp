#include "loaded_plugin.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace msp::boundary::testing {
namespace {

template <class F>
F symbol(void* library, const char* name) {
  void* address = dlsym(library, name);
  if (address == nullptr) {
    std::fprintf(stderr, "missing export %s\n", name);
    std::abort();
  }
  return reinterpret_cast<F>(address);
}

LoadedPlugin load() {
  void* library = dlopen(MSP_PLUGIN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", MSP_PLUGIN_LIBRARY, dlerror());
    std::abort();
  }
  return LoadedPlugin{
      symbol<decltype(&search_plugin_abi_version)>(library, "search_plugin_abi_version"),
      symbol<decltype(&search_plugin_meta)>(library, "search_plugin_meta"),
      symbol<decltype(&search_plugin_init)>(library, "search_plugin_init"),
      symbol<decltype(&search_plugin_execute)>(library, "search_plugin_execute"),
      symbol<decltype(&search_plugin_free_string)>(library, "search_plugin_free_string"),
      symbol<decltype(&search_plugin_drop)>(library, "search_plugin_drop"),
  };
}

}  // namespace

std::string LoadedPlugin::run(const SearchPluginHandle* handle, const char* request) const {
  char* response = execute(handle, request);
  if (response == nullptr) return "<null>";
  std::string text(response);
  free_string(response);
  return text;
}

const LoadedPlugin& plugin() {
  static const LoadedPlugin loaded = load();
  return loaded;
}

FdCapture::FdCapture(int fd) : fd_(fd) {
  std::fflush(nullptr);
  file_ = std::tmpfile();
  saved_ = dup(fd_);
  if (file_ == nullptr || saved_ < 0 || dup2(fileno(file_), fd_) < 0) std::abort();
}

std::string FdCapture::finish() {
  if (file_ == nullptr) return {};
  std::fflush(nullptr);
  dup2(saved_, fd_);
  close(saved_);
  std::string out;
  std::rewind(file_);
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;) out.append(buffer, n);
  std::fclose(file_);
  file_ = nullptr;
  return out;
}

FdCapture::~FdCapture() { finish(); }

}  // namespace msp::boundary::testing
