// A condition views the request's value: move-only, like the request.
#include "request/types.h"

int main() {
  msp::request::Condition a;
  msp::request::Condition b = a;
  return b.field.empty() ? 0 : 1;
}
