// State a lock guards is not read without it.
#include <deque>

#include "base/mutex.h"

class Queue {
 public:
  bool empty() const { return jobs_.empty(); }

 private:
  mutable msp::Mutex mu_;
  std::deque<int> jobs_ MSP_GUARDED_BY(mu_);
};

int main() { return Queue().empty() ? 0 : 1; }
