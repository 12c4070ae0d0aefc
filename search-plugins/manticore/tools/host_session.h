// One run of the command-line host: the loaded library with its handle, the
// trace proxy when --trace asked for one, and the numbering and timing of the
// requests every command of the host sends through it.
//
// `run` numbers each request from 1, tells the trace proxy which request the
// next exchanges belong to, times the search_plugin_execute call and writes
// the --time line. Destruction drops the handle before it stops the proxy, so
// the plugin's connections close first. Belongs to one thread, but for `run`,
// which several threads may call at once when there is no trace proxy (the
// proxy names one request at a time): `import --jobs`.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "plugin_library.h"
#include "trace_proxy.h"

namespace msp::tools {

class HostSession {
 public:
  HostSession(PluginLibrary plugin, std::unique_ptr<TraceProxy> trace, bool time)
      : trace_(std::move(trace)), plugin_(std::move(plugin)), time_(time) {}
  ~HostSession() { plugin_.close(); }
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The response envelope, or nullopt (with a complaint) when the plugin gave none.
  std::optional<std::string> run(const std::string& request);
  // The number the next request gets.
  int next_number() const { return number_.load() + 1; }
  // Counts a request that is refused before it reaches the plugin.
  void skip() { ++number_; }

 private:
  std::unique_ptr<TraceProxy> trace_;  // declared first: stopped after the plugin is gone
  PluginLibrary plugin_;
  bool time_;
  std::atomic<int> number_ = 0;
};

}  // namespace msp::tools
