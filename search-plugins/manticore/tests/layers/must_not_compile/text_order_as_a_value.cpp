// An object read in text order is not a Value: lookup in it would binary
// search unsorted keys, and the writer would write it unsorted.
#include "json/document.h"
#include "json/reader.h"
#include "json/text_value.h"

int main() {
  msp::json::Document doc;
  msp::json::Reader r("{\"b\":1,\"a\":2}");
  auto text_order = r.read_text_value(doc);
  const msp::json::Value v = *text_order;
  return v.find("a") != nullptr ? 0 : 1;
}
