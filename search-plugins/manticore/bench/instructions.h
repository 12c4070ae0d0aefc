// Instructions per request, counted by valgrind's callgrind: a figure that
// stays the same from run to run where the timings move with the machine's
// load, so that a change's effect shows through the noise.
//
// measure_instructions runs this program again under
// `valgrind --tool=callgrind` in its child mode
// (`--instructions-child <workload> <contender>`), for each workload (count,
// w2_search, w3_scan) and contender (plugin, raw_curl), several at once. The
// child serves the workload's answer from a bench server of its own (in the
// same process), makes one request uncounted (it opens the connection and
// warms what is kept between requests), then a fixed number more inside one
// function that callgrind alone counts (--collect-atstart=no
// --toggle-collect): only the calling thread's instructions while it runs,
// so start-up, the answer's generation and the server's threads stay out.
// Instructions in the kernel are not counted (callgrind sees user space
// only). Callgrind's files are kept in `out_dir`, for callgrind_annotate.
#pragma once

#include <string>
#include <vector>

namespace msp::bench {

struct InstructionFigure {
  std::string workload;   // "count", "w2_search", "w3_scan"
  std::string contender;  // "plugin", "raw_curl"
  double per_request = 0;
  int requests = 0;       // counted
  std::string file;       // callgrind's output
  std::string error;      // "" when counted
};

// The benchmark-style names of the counts, "instructions/<workload>/<contender>",
// which --benchmark_filter selects like the timed benchmarks.
std::vector<std::string> instruction_names();
// Runs the children, `jobs` at once; one figure per workload and contender
// that the benchmark filter selects (each with its error when it could not be
// counted, for example without `out_dir`).
std::vector<InstructionFigure> measure_instructions(const std::string& out_dir, int jobs);

// The child mode; returns the process exit code.
int instructions_child_main(const char* workload, const char* contender);

}  // namespace msp::bench
