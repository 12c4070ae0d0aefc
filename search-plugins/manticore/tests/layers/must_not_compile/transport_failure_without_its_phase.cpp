// A transport failure says where the exchange stopped.
#include <string>

#include "base/result.h"

int main() {
  const msp::PluginError lost = msp::PluginError::transport(std::string("error sending request for url (x)"));
  return lost.transport_phase() != nullptr ? 0 : 1;
}
