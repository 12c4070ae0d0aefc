#include "failing_allocator.h"

#include <cerrno>
#include <cstddef>

// glibc's allocator under its internal names, which the replacements call.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}

namespace {

// This thread's allocations left before the one that fails; 0 when disarmed.
constinit thread_local std::uint64_t t_left = 0;
constinit thread_local bool t_fired = false;
constinit thread_local bool t_paused = false;

// True for the one allocation that must fail.
inline bool fails_now() {
  if (t_left == 0 || t_paused) return false;
  if (--t_left != 0) return false;
  t_fired = true;
  errno = ENOMEM;
  return true;
}

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept { return fails_now() ? nullptr : __libc_malloc(size); }

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  return fails_now() ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, std::size_t size) noexcept {
  return fails_now() ? nullptr : __libc_realloc(p, size);
}

extern "C" void free(void* p) noexcept { __libc_free(p); }

extern "C" int posix_memalign(void** out, std::size_t alignment, std::size_t size) noexcept {
  if (fails_now()) return ENOMEM;
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  return fails_now() ? nullptr : __libc_memalign(alignment, size);
}

extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
  return fails_now() ? nullptr : __libc_memalign(alignment, size);
}

namespace msp::testing {

void fail_allocation(std::uint64_t nth) {
  t_fired = false;
  t_left = nth;
}

bool stop_failing_allocations() {
  t_left = 0;
  return t_fired;
}

void pause_failing_allocations(bool paused) { t_paused = paused; }

}  // namespace msp::testing
