// The summary's figures drawn as one SVG chart, written by the bench itself
// (no plotting tool needed):
//
// - every ratio against its target, on one logarithmic axis of "times the
//   target" (the value over the target for a lower bound, the target over the
//   value for an upper bound, so right of 1 always holds): a dot for the
//   ratio of the medians and a bar from the lowest to the highest
//   per-repetition ratio; green when the value and its whole spread hold,
//   amber when the value holds but not all of the spread, red when the value
//   does not hold, grey when it is missing;
// - the real-server times of plugin and raw libcurl side by side for each
//   request, each request on a scale of its own, bars at the medians with
//   the lowest and highest repetition as whiskers.
#pragma once

#include <string>

#include "summary.h"

namespace msp::bench {

std::string figures_chart(const Figures& figures);

}  // namespace msp::bench
