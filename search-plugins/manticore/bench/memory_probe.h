// Peak memory of one request, measured in a process of its own.
//
// `measure_request_memory` starts this same program again in its child mode
// (`--memory-child <url> <request>`), which loads the plugin, creates a handle,
// reads its resident size (the idle size), resets the peak counter, runs the
// request once, frees the response and reads the peak. A fresh process keeps
// the parent's workloads and earlier benchmarks out of the figures.
#pragma once

#include <cstddef>
#include <string>

namespace msp::bench {

struct MemoryReport {
  bool ok = false;
  std::string error;
  double idle_kib = 0;      // VmRSS before the request
  double peak_kib = 0;      // VmHWM during the request
  bool peak_reset = false;  // false: the peak counts from process start
  std::size_t response_bytes = 0;
};

MemoryReport measure_request_memory(const std::string& url, const std::string& request);

// The child mode; returns the process exit code.
int memory_child_main(const char* url, const char* request);

}  // namespace msp::bench
