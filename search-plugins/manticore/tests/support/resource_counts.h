// The process's open file descriptors and threads, for tests proving that
// clients, handles and failed exchanges leave nothing behind.
//
//   const ResourceCount before;
//   { ... make and drop clients ... }
//   before.expect_back();
//
// Thread-safety: reads /proc/self; callable from any thread.
#pragma once

#include <cstddef>

namespace msp::testing {

std::size_t fd_count();      // entries of /proc/self/fd
std::size_t thread_count();  // entries of /proc/self/task
// thread_count once it has stopped changing (threads of earlier work exiting).
std::size_t settled_thread_count();

// The counts when constructed (threads settled first); `expect_back` checks
// (gtest) that both are at those numbers again, allowing exiting threads a
// moment to leave.
class ResourceCount {
 public:
  ResourceCount();
  void expect_back() const;

 private:
  std::size_t fds_ = 0;
  std::size_t threads_ = 0;
};

}  // namespace msp::testing
