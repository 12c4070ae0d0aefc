// The summary's figures as one JSON text, for tools and for redrawing charts:
//
//   {"benchmarks":[{"counters":{..},"name":"read/w2/ours","repetitions_us":[..],"threads":1,"time_us":..}],
//    "cores":15,"info":[{"name":..,"unit":..,"value":..}],"notes":[..],
//    "ratios":[{"holds":..,"high":..,"low":..,"median":..,"name":..,"op":">=","repetitions":[..],
//               "target":..,"value":..}],
//    "realserver":[{"name":"count","plugin_us":..,"plugin_low_us":..,"plugin_high_us":..,
//                   "raw_us":..,"raw_low_us":..,"raw_high_us":..}],
//    "repetitions":5}
//
// Times in microseconds; "time_us" and "value" are from the medians; a figure
// that is missing is null. Keys in byte order, as the project's writer puts them.
#pragma once

#include <string>

#include "collector.h"
#include "summary.h"

namespace msp::bench {

std::string figures_json(const Figures& figures, const Collector& runs);

}  // namespace msp::bench
