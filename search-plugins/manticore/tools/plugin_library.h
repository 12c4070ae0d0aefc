// The plugin library as the command-line host reaches it: loaded with dlopen,
// used through its six C functions only, with one handle.
//
// `load` opens the library file, resolves the six functions and checks the ABI
// version; `open` creates the handle from the configuration text (the plugin
// itself writes why init failed). `execute` runs one request text and hands
// back the response envelope as a string, the plugin's text given back at
// once. The object owns the handle and the library: destroying it drops the
// handle, then unloads the library. Calls on one object are as thread-safe as
// the plugin's own execute (it is); load, open and destruction are not.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "search_plugin.h"

namespace msp::tools {

class PluginLibrary {
 public:
  // Nullopt, with the reason on standard error, when the library cannot be
  // loaded, lacks a function or has another ABI version.
  static std::optional<PluginLibrary> load(const std::string& path);

  PluginLibrary(PluginLibrary&& other) noexcept;
  PluginLibrary& operator=(PluginLibrary&&) = delete;
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;
  ~PluginLibrary();

  // The meta text (search_plugin_meta), valid while the library is loaded.
  const char* meta() const { return meta_(); }

  // Creates the handle; false when search_plugin_init refused it.
  bool open(const char* config);
  // Drops the handle now (also done by the destructor).
  void close();

  // The response envelope of one request; nullopt in the one case the plugin
  // returns no text. `took_ms`, when given, receives the wall time of the
  // search_plugin_execute call alone.
  std::optional<std::string> execute(const std::string& request, double* took_ms = nullptr) const;

 private:
  PluginLibrary() = default;

  void* library_ = nullptr;
  SearchPluginHandle* handle_ = nullptr;
  decltype(&search_plugin_abi_version) abi_version_ = nullptr;
  decltype(&search_plugin_meta) meta_ = nullptr;
  decltype(&search_plugin_init) init_ = nullptr;
  decltype(&search_plugin_execute) execute_ = nullptr;
  decltype(&search_plugin_free_string) free_string_ = nullptr;
  decltype(&search_plugin_drop) drop_ = nullptr;
};

// Every envelope starts with {"status":"ok" or {"status":"error".
inline bool is_ok_envelope(std::string_view envelope) { return envelope.starts_with(R"({"status":"ok")"); }

// Writes "search-plugin: <message>" and a line feed to standard error.
void complain(std::string_view message);

}  // namespace msp::tools
