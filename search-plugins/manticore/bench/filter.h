// Whether the benchmark filter (--benchmark_filter) selects a name, for the
// work the bench does outside Google Benchmark's runs (starting a real
// server, counting instructions) only when some of it is asked for.
#pragma once

#include <string>
#include <vector>

namespace msp::bench {

// True when the filter selects any of `names` ("<group>/<workload>/<contender>";
// matched as Google Benchmark matches its full names, with "/real_time").
bool filter_selects(const std::vector<std::string>& names);

}  // namespace msp::bench
