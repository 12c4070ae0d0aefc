// The writer takes Values only, so a text-order object never reaches an output.
#include "json/document.h"
#include "json/reader.h"
#include "json/text_value.h"
#include "json/writer.h"

int main() {
  msp::json::Document doc;
  msp::json::Reader r("{\"b\":1,\"b\":2}");
  auto text_order = r.read_text_value(doc);
  return msp::json::to_string(*text_order).empty() ? 1 : 0;
}
