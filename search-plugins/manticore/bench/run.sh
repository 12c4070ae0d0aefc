#!/usr/bin/env bash
# Builds the benchmark suite in Release and runs it; arguments go to the
# benchmark program (Google Benchmark flags, e.g. --benchmark_filter=^read/).
#
# Every benchmark runs five times, the runs of all benchmarks interleaved in
# random order, so that a slow spell of a shared machine does not fall on one
# contender only; the table shows mean, median and spread, and the summary
# takes the medians. Later flags win, so --benchmark_repetitions=1 gives
# single runs.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${BUILD_DIR:-$root/build-release}"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMSP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target manticore_bench -j "${JOBS:-$(nproc)}"
exec "$build/search-plugins/manticore/bench/manticore_bench" \
  --benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true "$@"
