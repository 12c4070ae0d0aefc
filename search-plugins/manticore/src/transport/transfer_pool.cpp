#include "transport/transfer_pool.h"

#include <utility>
#include <vector>

namespace msp::transport {

TransferPool::TransferPool(std::chrono::milliseconds idle_limit, Factory factory)
    : idle_limit_(idle_limit), factory_(std::move(factory)), reaper_([this] { reap(); }) {}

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
    std::vector<std::unique_ptr<Transfer>> expired;
    const Clock::time_point now = Clock::now();
    while (!stopping_ && !idle_.empty() && idle_.front().since + idle_limit_ <= now) {
      expired.push_back(std::move(idle_.front().transfer));
      idle_.pop_front();
    }
    if (!expired.empty()) {
      // Closing sockets takes no lock that requests wait for.
      lock.unlock();
      expired.clear();
      lock.lock();
    }
  }
}

}  // namespace msp::transport
