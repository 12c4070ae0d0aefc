// A function that needs the lock is called only with it held.
#include <cstddef>

#include "base/mutex.h"

class Counter {
 public:
  void add() { count(); }

 private:
  void count() MSP_REQUIRES(mu_) { ++count_; }

  msp::Mutex mu_;
  std::size_t count_ MSP_GUARDED_BY(mu_) = 0;
};

int main() {
  Counter c;
  c.add();
}
