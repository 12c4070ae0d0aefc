// Compiles under the thread-safety analysis: state read and written with its
// lock held, a function that needs the lock called with it, a wait with the
// mutex held. The snippets beside it each leave one of these out.
#include <cstddef>
#include <deque>

#include "base/mutex.h"

class Queue {
 public:
  void push(int job) {
    msp::MutexLock lock(mu_);
    jobs_.push_back(job);
    count_pushed();
    changed_.notify_all();
  }
  int pop() {
    msp::MutexLock lock(mu_);
    while (jobs_.empty()) changed_.wait(mu_);
    const int job = jobs_.front();
    jobs_.pop_front();
    lock.unlock();
    lock.lock();
    return job + static_cast<int>(pushed_);
  }

 private:
  void count_pushed() MSP_REQUIRES(mu_) { ++pushed_; }

  msp::Mutex mu_;
  msp::CondVar changed_;
  std::deque<int> jobs_ MSP_GUARDED_BY(mu_);
  std::size_t pushed_ MSP_GUARDED_BY(mu_) = 0;
};

int main() {
  Queue q;
  q.push(1);
  return q.pop() == 2 ? 0 : 1;
}
