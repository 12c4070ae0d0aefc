#include "host_session.h"

#include <cstdio>

namespace msp::tools {

std::optional<std::string> HostSession::run(const std::string& request) {
  const int number = ++number_;
  if (trace_) trace_->set_request(number);
  double took = 0;
  std::optional<std::string> response = plugin_.execute(request, &took);
  if (time_) std::fprintf(stderr, "search-plugin: request %d took %.3f ms\n", number, took);
  if (!response) complain("the plugin returned no response");
  return response;
}

}  // namespace msp::tools
