#include "support/resource_counts.h"

#include <gtest/gtest.h>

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

// Runtime helpers that start with the first thread a process makes (such as
// ThreadSanitizer's background thread) are started before counting.
ResourceCount::ResourceCount() {
  std::thread([] {}).join();
  fds_ = fd_count();
  threads_ = thread_count();
}

void ResourceCount::expect_back() const {
  EXPECT_EQ(fd_count(), fds_) << "file descriptors";
  EXPECT_EQ(thread_count(), threads_) << "threads";
}

}  // namespace msp::testing
