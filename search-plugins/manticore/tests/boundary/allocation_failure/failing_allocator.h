// A test program's allocator that can be told to fail: the program defines
// malloc, calloc, realloc and the aligned forms, so every allocation of the
// process (the plugin loaded with dlopen, libcurl, OpenSSL, the C++ runtime's
// operator new) goes through it. Armed on a thread, the nth allocation that
// thread makes from then on fails once, as it would when memory runs out;
// every other allocation is glibc's. Counting per thread keeps the test's own
// servers, which answer on threads of their own, out of the count (the plugin
// does its work on the calling thread). Not available under the sanitizers,
// which bring allocators of their own.
#pragma once

#include <cstdint>

namespace msp::testing {

// The nth allocation of this thread (1 for the next one) fails.
void fail_allocation(std::uint64_t nth);
// Stops counting; true when the armed allocation was reached and failed.
bool stop_failing_allocations();
// While paused, this thread's allocations are not counted (and never fail).
void pause_failing_allocations(bool paused);

}  // namespace msp::testing
