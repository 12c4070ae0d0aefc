// A condition variable is waited on with its mutex held.
#include "base/mutex.h"

int main() {
  msp::Mutex mu;
  msp::CondVar changed;
  changed.wait(mu);
}
