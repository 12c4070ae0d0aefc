#include "filter.h"

#include <benchmark/benchmark.h>
#include <regex.h>

namespace msp::bench {

bool filter_selects(const std::vector<std::string>& names) {
  // Google Benchmark's own rule: "" and "all" select everything, a leading
  // "-" negates, and the pattern is searched for in the full name.
  std::string pattern = benchmark::GetBenchmarkFilter();
  if (pattern.empty() || pattern == "all") pattern = ".";
  bool negative = false;
  if (pattern.front() == '-') {
    pattern.erase(0, 1);
    negative = true;
  }
  regex_t re;
  if (regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return true;  // Google Benchmark reports it
  bool any = false;
  for (const std::string& name : names) {
    const std::string full = name + "/real_time";
    if ((regexec(&re, full.c_str(), 0, nullptr, 0) == 0) != negative) any = true;
  }
  regfree(&re);
  return any;
}

}  // namespace msp::bench
