#include "transport/transfer_pool.h"

#include <utility>

namespace msp::transport {

// Nothing may leave the reaper's thread: an exception there would end the
// host's process. reap() allocates nothing, so only the mutex and condition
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
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  wake_.notify_all();
  reaper_.join();
  idle_.clear();  // closes the kept connections
}

std::unique_ptr<Transfer> TransferPool::acquire() {
  {
    std::lock_guard lock(mu_);
    if (!idle_.empty()) {
      std::unique_ptr<Transfer> transfer = std::move(idle_.back().transfer);
      idle_.pop_back();
      return transfer;
    }
  }
  return factory_();
}

// The reaper is not woken here: a transfer kept now expires no earlier than one
// idle limit from now, and the reaper never sleeps longer than that.
void TransferPool::release(std::unique_ptr<Transfer> transfer) {
  if (!transfer) return;
  std::lock_guard lock(mu_);
  idle_.push_back(Idle{Clock::now(), std::move(transfer)});
}

void TransferPool::reap() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    if (idle_.empty()) {
      wake_.wait_for(lock, idle_limit_);
    } else {
      wake_.wait_until(lock, idle_.front().since + idle_limit_);
    }
    // One at a time, without a list (so without allocating), and closing the
    // sockets under no lock that requests wait for.
    while (!stopping_ && !idle_.empty() && idle_.front().since + idle_limit_ <= Clock::now()) {
      std::unique_ptr<Transfer> expired = std::move(idle_.front().transfer);
      idle_.pop_front();
      lock.unlock();
      expired.reset();
      lock.lock();
    }
  }
}

}  // namespace msp::transport
