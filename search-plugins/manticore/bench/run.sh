#!/usr/bin/env bash
# Builds the benchmark suite in Release and runs it; arguments go to the
# benchmark program (Google Benchmark flags, e.g. --benchmark_filter=^read/).
#
# Every benchmark runs five times, the runs of all benchmarks interleaved in
# random order, so that a slow spell of a shared machine does not fall on one
# contender only; the table shows mean, median and spread, and the summary
# takes the medians and shows each ratio's spread over the repetitions. Later
# flags win, so --benchmark_repetitions=1 gives single runs.
#
# After the timed runs it counts instructions per request under valgrind's
# callgrind (JOBS of them at once), keeping callgrind's files in the build
# folder (callgrind.<workload>.<contender>.out, for callgrind_annotate).
#
# The summary's figures are written to the build folder as bench-figures.json
# and drawn as bench-chart.svg (--figures_dir=DIR puts them elsewhere).
#
# It builds in a folder of its own, $BENCH_BUILD_DIR (default build-bench at
# the project's root), never in the folder of ./dev build and ./dev test: a
# folder configured before without MSP_BUILD_BENCH=ON is refused, not changed.
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
build="${BENCH_BUILD_DIR:-$root/build-bench}"
if [ -f "$build/CMakeCache.txt" ] && ! grep -qE '^MSP_BUILD_BENCH:[A-Z]+=ON$' "$build/CMakeCache.txt"; then
  echo "bench: $build is the build folder of another build (no MSP_BUILD_BENCH=ON there);" >&2
  echo "bench: the benchmarks build in a folder of their own: set BENCH_BUILD_DIR to another folder" >&2
  exit 2
fi
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DMSP_BUILD_BENCH=ON >/dev/null
cmake --build "$build" --target manticore_bench -j "${JOBS:-$(nproc)}"
exec "$build/search-plugins/manticore/bench/manticore_bench" \
  --benchmark_repetitions=5 --benchmark_min_time=0.3 --benchmark_enable_random_interleaving=true \
  --figures_dir="$build" "$@"
