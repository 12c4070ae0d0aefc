// The documents of a request view the request's values: a copy could outlive
// them unseen, so the records are move-only.
#include "request/types.h"

int main() {
  msp::request::PluginRequest request;
  auto documents = request.documents;
  return static_cast<int>(documents.size());
}
