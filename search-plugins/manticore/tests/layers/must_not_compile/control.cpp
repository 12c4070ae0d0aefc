// Compiles: the snippets beside it fail for their own fault, not for a wrong
// include path or flag.
#include "json/document.h"
#include "json/value.h"

int main() {
  static constexpr char kName[] = "name";
  msp::json::Value literal = "a literal";
  msp::json::Value named = kName;
  msp::json::Document doc;
  doc.set_root(doc.array({literal, named}));
  return doc.root().is_array() ? 0 : 1;
}
