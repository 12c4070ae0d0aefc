// A refusal is made with the status and the answer the server gave, never
// from its text alone.
#include <string>

#include "base/result.h"

int main() {
  const msp::PluginError refused = msp::PluginError::refusal(std::string("Manticore HTTP 400 Bad Request: {}"));
  return refused.refusal() != nullptr ? 0 : 1;
}
