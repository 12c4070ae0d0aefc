#include "transport/transfer_pool.h"

#include <pthread.h>

#include <cstdint>
#include <iterator>
#include <utility>

namespace msp::transport {

namespace {

// A thread's shard, from its pthread_t (its control block: distinct among the
// threads alive at once). Control blocks lie at regular distances (a stack
// size apart), which a multiplication alone maps onto a few shards only, so
// the id is mixed fully (the finaliser of MurmurHash3) first. Not a
// thread_local: a library that hosts unload must leave no dynamic TLS behind
// in their threads, which glibc and the leak checker then read as garbage.
std::size_t shard_of_this_thread(std::size_t shards) {
  auto h = static_cast<std::uint64_t>(pthread_self());
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDULL;
  h ^= h >> 33;
  h *= 0xC4CEB9FE1A85EC53ULL;
  h ^= h >> 33;
  return static_cast<std::size_t>(h % shards);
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
    MutexLock lock(reaper_mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  reaper_.join();
  for (Shard& shard : shards_) {
    MutexLock lock(shard.mu);
    shard.idle.clear();  // closes the kept connections
  }
}

std::unique_ptr<Transfer> TransferPool::acquire() {
  const pthread_t self = pthread_self();
  const std::size_t own = shard_of_this_thread(kShards);
  for (std::size_t k = 0; k < kShards; ++k) {
    Shard& shard = shards_[(own + k) % kShards];
    MutexLock lock(shard.mu);
    if (shard.idle.empty()) continue;
    auto taken = std::prev(shard.idle.end());
    if (k == 0) {
      for (auto it = shard.idle.begin(); it != shard.idle.end(); ++it) {
        if (pthread_equal(it->user, self) != 0) taken = it;
      }
    }
    std::unique_ptr<Transfer> transfer = std::move(taken->transfer);
    shard.idle.erase(taken);  // keeps the others oldest first
    return transfer;
  }
  return factory_();
}

// The reaper is not woken here: a transfer kept now expires no earlier than one
// idle limit from now, and the reaper never sleeps longer than that.
void TransferPool::release(std::unique_ptr<Transfer> transfer) {
  if (!transfer) return;
  Shard& shard = shards_[shard_of_this_thread(kShards)];
  MutexLock lock(shard.mu);
  shard.idle.push_back(Idle{Clock::now(), pthread_self(), std::move(transfer)});
}

TransferPool::Clock::time_point TransferPool::close_expired() {
  Clock::time_point earliest = Clock::now() + idle_limit_;
  for (Shard& shard : shards_) {
    MutexLock lock(shard.mu);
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
  MutexLock lock(reaper_mu_);
  while (!stopping_) {
    lock.unlock();
    const Clock::time_point next = close_expired();
    lock.lock();
    if (stopping_) break;
    wake_.wait_until(reaper_mu_, next);
  }
}

}  // namespace msp::transport
