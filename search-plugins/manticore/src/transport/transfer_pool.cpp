#include "transport/transfer_pool.h"

#include <atomic>
#include <utility>

namespace msp::transport {

namespace {

// Each thread gets a shard on its first request, in turn, for all pools.
std::size_t shard_of_this_thread(std::size_t shards) {
  static std::atomic<std::size_t> next{0};
  thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed);
  return mine % shards;
}

}  // namespace

// Nothing may leave the reaper's thread: an exception there would end the
// host's process. reap() allocates nothing, so only the mutexes and condition
// variable could throw (std::system_error); then the reaper stops, and what
// it would have closed is closed when the pool goes.
TransferPool::TransferPool(std::chrono::milliseconds idle_limit, Factory factory)
    : idle_limit_(idle_limit), factory_(std::move(factory)), reaper_([this]() noexcept {
        try {
          reap();
        } catch (...) {
        }
      }) {}

TransferPool::~TransferPool() {
  {
    std::lock_guard lock(reaper_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  reaper_.join();
  for (Shard& shard : shards_) shard.idle.clear();  // closes the kept connections
}

std::unique_ptr<Transfer> TransferPool::acquire() {
  const std::size_t own = shard_of_this_thread(kShards);
  for (std::size_t k = 0; k < kShards; ++k) {
    Shard& shard = shards_[(own + k) % kShards];
    std::lock_guard lock(shard.mu);
    if (!shard.idle.empty()) {
      std::unique_ptr<Transfer> transfer = std::move(shard.idle.back().transfer);
      shard.idle.pop_back();
      return transfer;
    }
  }
  return factory_();
}

// The reaper is not woken here: a transfer kept now expires no earlier than one
// idle limit from now, and the reaper never sleeps longer than that.
void TransferPool::release(std::unique_ptr<Transfer> transfer) {
  if (!transfer) return;
  Shard& shard = shards_[shard_of_this_thread(kShards)];
  std::lock_guard lock(shard.mu);
  shard.idle.push_back(Idle{Clock::now(), std::move(transfer)});
}

TransferPool::Clock::time_point TransferPool::close_expired() {
  Clock::time_point earliest = Clock::now() + idle_limit_;
  for (Shard& shard : shards_) {
    std::unique_lock lock(shard.mu);
    // One at a time, without a list (so without allocating), and closing the
    // sockets under no lock that requests wait for.
    while (!shard.idle.empty() && shard.idle.front().since + idle_limit_ <= Clock::now()) {
      std::unique_ptr<Transfer> expired = std::move(shard.idle.front().transfer);
      shard.idle.pop_front();
      lock.unlock();
      expired.reset();
      lock.lock();
    }
    if (!shard.idle.empty() && shard.idle.front().since + idle_limit_ < earliest) {
      earliest = shard.idle.front().since + idle_limit_;
    }
  }
  return earliest;
}

void TransferPool::reap() {
  std::unique_lock lock(reaper_mu_);
  while (!stopping_) {
    lock.unlock();
    const Clock::time_point next = close_expired();
    lock.lock();
    if (stopping_) break;
    wake_.wait_until(lock, next);
  }
}

}  // namespace msp::transport
