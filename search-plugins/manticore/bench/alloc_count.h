// Counts of heap allocations made by the calling thread.
//
// The bench binary replaces malloc, calloc and realloc with counting wrappers
// around glibc's own allocator; operator new and the plugin library (loaded
// into this process) allocate through them too. Counters are per thread, so
// reading them costs nothing and other threads (the bench servers) do not
// disturb a measurement. Each realloc counts as one allocation of its new size.
// In sanitizer builds nothing is replaced and the counts stay zero.
#pragma once

#include <cstdint>

namespace msp::bench {

struct AllocCounts {
  std::uint64_t calls = 0;
  std::uint64_t bytes = 0;
};

AllocCounts thread_allocs();

}  // namespace msp::bench
