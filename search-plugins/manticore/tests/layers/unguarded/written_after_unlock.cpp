// A lock let go for a while guards nothing until it is taken back.
#include <cstddef>

#include "base/mutex.h"

class Counter {
 public:
  void add() {
    msp::MutexLock lock(mu_);
    lock.unlock();
    ++count_;
  }

 private:
  msp::Mutex mu_;
  std::size_t count_ MSP_GUARDED_BY(mu_) = 0;
};

int main() {
  Counter c;
  c.add();
}
