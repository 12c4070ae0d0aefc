#include "alloc_count.h"

#include <cstddef>

// Sanitizers bring their own allocator; under them nothing is counted.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MSP_BENCH_COUNT_ALLOCS 0
#else
#define MSP_BENCH_COUNT_ALLOCS 1
#endif

#if MSP_BENCH_COUNT_ALLOCS

// glibc's allocator under its internal names, which the replacements call.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void __libc_free(void* p);
}

namespace {

constinit thread_local std::uint64_t t_calls = 0;
constinit thread_local std::uint64_t t_bytes = 0;

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  ++t_calls;
  t_bytes += size;
  return __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  ++t_calls;
  t_bytes += count * size;
  return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size) noexcept {
  ++t_calls;
  t_bytes += size;
  return __libc_realloc(p, size);
}

extern "C" void free(void* p) noexcept { __libc_free(p); }

#else

namespace {

constexpr std::uint64_t t_calls = 0;
constexpr std::uint64_t t_bytes = 0;

}  // namespace

#endif

namespace msp::bench {

AllocCounts thread_allocs() { return AllocCounts{t_calls, t_bytes}; }

}  // namespace msp::bench
