// The idle Transfers of one client, kept so that later requests reuse their
// open connections, and the background thread that closes those left unused
// for longer than the idle limit.
//
// The idle Transfers are spread over a few shards, each under its own lock; a
// thread releases into and acquires from the shard of its thread id, so
// threads hand transfers over without meeting on one lock. `acquire` hands out
// the Transfer the calling thread released last when it is still idle (its
// libcurl state is in that thread's cache and its memory in that thread's
// malloc arena, so threads that share a shard do not trade transfers), else
// the most recently used idle one of the thread's shard (its connection is the
// least likely to have been closed by the server), else one from another
// shard, else makes a new one, so concurrent requests never share a
// connection. `release` takes it back. The reaper thread sleeps until the
// oldest idle Transfer expires or the pool is destroyed; destruction stops and
// joins it and closes every kept connection. No Transfer may be out when the
// pool is destroyed.
//
// Thread-safe: acquire and release may be called from any number of threads.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <thread>

#include "base/mutex.h"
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
    pthread_t user;  // the thread that released it
    std::unique_ptr<Transfer> transfer;
  };

  struct alignas(64) Shard {
    Mutex mu;
    std::deque<Idle> idle MSP_GUARDED_BY(mu);  // oldest first
  };
  static constexpr std::size_t kShards = 16;

  void reap() MSP_EXCLUDES(reaper_mu_);
  // Closes what has expired; the earliest expiry of what is left.
  Clock::time_point close_expired();

  const std::chrono::milliseconds idle_limit_;
  const Factory factory_;
  Shard shards_[kShards];
  Mutex reaper_mu_;
  CondVar wake_;
  bool stopping_ MSP_GUARDED_BY(reaper_mu_) = false;
  std::thread reaper_;
};

}  // namespace msp::transport
