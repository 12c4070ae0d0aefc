// The root of a temporary document would view storage freed at the end of
// the statement: it does not compile.
#include "json/document.h"

msp::json::Document made() { return msp::json::Document(); }

int main() {
  const msp::json::Value& root = made().root();
  return root.is_null() ? 0 : 1;
}
