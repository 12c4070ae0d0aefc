#include "plugin_library.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace msp::tools {

namespace {

template <class F>
bool resolve(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(dlsym(library, name));
  if (out == nullptr) complain(std::string("the library lacks ") + name);
  return out != nullptr;
}

}  // namespace

void complain(std::string_view message) {
  std::string line = "search-plugin: ";
  line.append(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

std::optional<PluginLibrary> PluginLibrary::load(const std::string& path) {
  PluginLibrary p;
  p.library_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (p.library_ == nullptr) {
    complain("cannot load the plugin library: " + std::string(dlerror()) + " (use --plugin PATH)");
    return std::nullopt;
  }
  if (!(resolve(p.library_, "search_plugin_abi_version", p.abi_version_) &&
        resolve(p.library_, "search_plugin_meta", p.meta_) && resolve(p.library_, "search_plugin_init", p.init_) &&
        resolve(p.library_, "search_plugin_execute", p.execute_) &&
        resolve(p.library_, "search_plugin_free_string", p.free_string_) &&
        resolve(p.library_, "search_plugin_drop", p.drop_))) {
    return std::nullopt;
  }
  if (std::uint32_t abi = p.abi_version_(); abi != 1) {
    complain("unsupported plugin ABI version " + std::to_string(abi));
    return std::nullopt;
  }
  return p;
}

PluginLibrary::PluginLibrary(PluginLibrary&& other) noexcept
    : library_(std::exchange(other.library_, nullptr)),
      handle_(std::exchange(other.handle_, nullptr)),
      abi_version_(other.abi_version_),
      meta_(other.meta_),
      init_(other.init_),
      execute_(other.execute_),
      free_string_(other.free_string_),
      drop_(other.drop_) {}

PluginLibrary::~PluginLibrary() {
  close();
  if (library_ != nullptr) dlclose(library_);
}

bool PluginLibrary::open(const char* config) {
  handle_ = init_(config);
  return handle_ != nullptr;
}

void PluginLibrary::close() {
  if (handle_ != nullptr) drop_(std::exchange(handle_, nullptr));
}

std::optional<std::string> PluginLibrary::execute(const std::string& request, double* took_ms) const {
  auto start = std::chrono::steady_clock::now();
  char* response = execute_(handle_, request.c_str());
  if (took_ms != nullptr) {
    *took_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  if (response == nullptr) return std::nullopt;
  std::string text(response);
  free_string_(response);
  return text;
}

}  // namespace msp::tools
