#include "support/resource_counts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace msp::testing {

namespace {

std::size_t entries(const char* folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

std::size_t fd_count() { return entries("/proc/self/fd"); }
std::size_t thread_count() { return entries("/proc/self/task"); }

// Threads that earlier tests ended may still be on their way out (a thread
// counts in /proc until it has fully exited), so the counts are taken once they
// stop changing.
std::size_t settled_thread_count() {
  using namespace std::chrono_literals;
  std::size_t last = thread_count();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(10ms);
    const std::size_t now = thread_count();
    if (now == last) return now;
    last = now;
  }
  return last;
}

// Runtime helpers that start with the first thread a process makes (such as
// ThreadSanitizer's background thread) are started before counting.
ResourceCount::ResourceCount() {
  std::thread([] {}).join();
  threads_ = settled_thread_count();
  fds_ = fd_count();
}

void ResourceCount::expect_back() const {
  // A joined thread may take a moment to leave /proc; give it up to 2 s.
  using namespace std::chrono_literals;
  for (int i = 0; i < 200 && (thread_count() != threads_ || fd_count() != fds_); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(fd_count(), fds_) << "file descriptors";
  EXPECT_EQ(thread_count(), threads_) << "threads";
}

}  // namespace msp::testing
