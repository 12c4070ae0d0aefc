// Compiles: the snippets beside it fail for their own fault, not for a wrong
// include path or flag.
#include <string>

#include "json/document.h"
#include "json/value.h"
#include "json/writer.h"

int main() {
  static constexpr char kName[] = "name";
  msp::json::Value literal = "a literal";
  msp::json::Value named = kName;
  msp::json::Document doc;
  doc.set_root(doc.array({literal, named}));
  std::string out;
  {
    msp::json::Writer writer(out);
    writer.begin_object();
    writer.key("literal");
    writer.value(doc.root());
    writer.key(std::string_view(kName));
    writer.null();
    writer.end_object();
  }
  return doc.root().is_array() && !out.empty() ? 0 : 1;
}
