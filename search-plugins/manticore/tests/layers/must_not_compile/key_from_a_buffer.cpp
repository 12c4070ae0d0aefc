// A char buffer is not a string literal: a key is made from one only as a
// string_view, which is escaped when written.
#include <cstdio>
#include <string>

#include "json/writer.h"

int main() {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", 42);
  std::string out;
  msp::json::Writer writer(out);
  writer.begin_object();
  writer.key(buffer);
  writer.null();
  writer.end_object();
  return 0;
}
