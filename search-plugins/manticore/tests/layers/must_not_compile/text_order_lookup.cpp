// The members of a text-order object have no lookup: keys may repeat and are unsorted.
#include "json/document.h"
#include "json/reader.h"
#include "json/text_value.h"

int main() {
  msp::json::Document doc;
  msp::json::Reader r("{\"b\":1,\"a\":2}");
  auto text_order = r.read_text_value(doc);
  return text_order->as_object().find("a") != nullptr ? 0 : 1;
}
