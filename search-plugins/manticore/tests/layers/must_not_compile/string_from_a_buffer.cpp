// A char buffer is not a string literal: a Value would view bytes of the stack.
#include <cstdio>

#include "json/value.h"

int main() {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", 42);
  msp::json::Value v = buffer;
  return v.is_string() ? 0 : 1;
}
