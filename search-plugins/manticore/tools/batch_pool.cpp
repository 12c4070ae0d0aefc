#include "batch_pool.h"

#include <new>
#include <utility>

namespace msp::tools {

BatchPool::BatchPool(std::size_t jobs, Send send) : jobs_(jobs == 0 ? 1 : jobs), send_(std::move(send)) {
  if (jobs_ == 1) return;
  threads_.reserve(jobs_);
  try {
    for (std::size_t i = 0; i < jobs_; ++i) threads_.emplace_back([this] { work(); });
  } catch (...) {
    finish();  // the threads already started are stopped and joined first
    throw;
  }
}

BatchPool::~BatchPool() { finish(); }

bool BatchPool::submit(std::vector<std::string> lines, std::vector<std::size_t> numbers) {
  MutexLock lock(mu_);
  if (failure_) return false;
  Batch batch{next_index_++, std::move(lines), std::move(numbers)};
  if (threads_.empty()) {
    // One job: sent here and now, the next line read only after its answer.
    lock.unlock();
    std::optional<std::string> failure = send_(batch.lines);
    lock.lock();
    settle(batch, std::move(failure));
    return !failure_;
  }
  while (under_way_ >= jobs_ && !failure_) changed_.wait(mu_);
  if (failure_) return false;
  ++under_way_;
  waiting_.push_back(std::move(batch));
  changed_.notify_all();
  return true;
}

std::size_t BatchPool::written() const {
  MutexLock lock(mu_);
  return written_;
}

std::optional<BatchPool::Failure> BatchPool::finish() {
  {
    MutexLock lock(mu_);
    while (under_way_ != 0) changed_.wait(mu_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  MutexLock lock(mu_);
  return failure_;
}

void BatchPool::work() {
  MutexLock lock(mu_);
  while (true) {
    while (!stopping_ && waiting_.empty()) changed_.wait(mu_);
    if (waiting_.empty()) return;  // stopping, and nothing left
    Batch batch = std::move(waiting_.front());
    waiting_.pop_front();
    std::optional<std::string> failure;
    // A batch handed over before a failure elsewhere is still sent: it was
    // due, and the failure report counts what it wrote.
    lock.unlock();
    try {
      failure = send_(batch.lines);
    } catch (const std::bad_alloc&) {
      failure = "out of memory";
    }
    lock.lock();
    settle(batch, std::move(failure));
    --under_way_;
    changed_.notify_all();
  }
}

void BatchPool::settle(Batch& batch, std::optional<std::string> failure) {
  if (!failure) {
    written_ += batch.lines.size();
    return;
  }
  if (!failed_index_ || batch.index < *failed_index_) {
    failed_index_ = batch.index;
    failure_ = Failure{std::move(batch.lines), std::move(batch.numbers), std::move(*failure)};
  }
}

}  // namespace msp::tools
