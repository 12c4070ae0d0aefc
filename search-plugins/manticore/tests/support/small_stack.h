// Running work on a thread with a small stack, for the inputs whose depth a
// host or the server chooses: the plugin promises to need no more than 64 KiB
// of stack (what small thread pools and musl hosts give) in its release
// build, whatever the depth.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>

namespace msp::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(__OPTIMIZE__)
// Unoptimised frames (and instrumented ones more so) are several times their
// normal size; the bound is still a constant.
inline constexpr std::size_t kSmallStack = 1024 * 1024;
#else
// The smallest stack the host interface promises to need.
inline constexpr std::size_t kSmallStack = 64 * 1024;
#endif

// Runs `work` on a thread of its own with a stack of `stack_bytes`.
inline void run_on_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace msp::testing
