// A mutex, its scoped lock and a condition variable that clang's
// thread-safety analysis understands (base/thread_annotations.h): thin
// wrappers of std::mutex, std::lock_guard and std::condition_variable, which
// libstdc++ does not annotate.
//
//   Mutex mu_;
//   std::deque<Job> jobs_ MSP_GUARDED_BY(mu_);
//   CondVar changed_;
//   ...
//   MutexLock lock(mu_);
//   while (jobs_.empty()) changed_.wait(mu_);
//
// A wait takes the mutex itself (held, by a MutexLock or otherwise) and
// holds it again when it returns. Its condition is checked by the caller's
// own loop, not by a predicate: a lambda is a function of its own to the
// analysis, which cannot tell that it runs under the lock. Header only; the
// same thread-safety as the std types they wrap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace msp {

class MSP_CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() MSP_ACQUIRE() { mu_.lock(); }
  void unlock() MSP_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds the mutex from construction to destruction; `unlock` and `lock` let
// it go for a while and take it back (the destructor lets go only what is held).
class MSP_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) MSP_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() MSP_RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() MSP_RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() MSP_ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

class CondVar {
 public:
  // Lets the mutex go until notified (or woken spuriously), then takes it back.
  void wait(Mutex& mu) MSP_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  // The same, waking at `deadline` at the latest.
  template <class Clock, class Duration>
  void wait_until(Mutex& mu, const std::chrono::time_point<Clock, Duration>& deadline) MSP_REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait_until(lock, deadline);
    lock.release();
  }
  void notify_one() noexcept { cv_.notify_one(); }
  void notify_all() noexcept { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace msp
