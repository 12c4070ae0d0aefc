// The idle Transfers of one client, kept so that later requests reuse their
// open connections, and the background thread that closes those left unused
// for longer than the idle limit.
//
// `acquire` hands out the most recently used idle Transfer (its connection is
// the least likely to have been closed by the server) or makes a new one, so
// concurrent requests never share a connection. `release` takes it back. The
// reaper thread sleeps on a condition variable until the oldest idle Transfer
// expires or the pool is destroyed; destruction stops and joins it and closes
// every kept connection. No Transfer may be out when the pool is destroyed.
//
// Thread-safe: acquire and release may be called from any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "transport/transfer.h"

namespace msp::transport {

class TransferPool {
 public:
  using Factory = std::function<std::unique_ptr<Transfer>()>;

  // Starts the reaper thread; throws std::system_error when it cannot start.
  TransferPool(std::chrono::milliseconds idle_limit, Factory factory);
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  // nullptr when no idle Transfer exists and no new one can be made.
  std::unique_ptr<Transfer> acquire();
  void release(std::unique_ptr<Transfer> transfer);

 private:
  using Clock = std::chrono::steady_clock;
  struct Idle {
    Clock::time_point since;
    std::unique_ptr<Transfer> transfer;
  };

  void reap();

  const std::chrono::milliseconds idle_limit_;
  const Factory factory_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Idle> idle_;  // oldest first
  bool stopping_ = false;
  std::thread reaper_;
};

}  // namespace msp::transport
