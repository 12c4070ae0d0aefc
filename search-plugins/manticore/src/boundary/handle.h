// The plugin handle and its creation from a configuration text.
//
// A SearchPluginHandle holds the handle's Manticore client, which holds the
// configuration it was built from; nothing else. It is built once by
// `make_handle`, never changed afterwards, and may then be read by any number
// of threads at once. Destroying it stops and joins the client's background
// work.
#pragma once

#include <memory>

#include "base/result.h"
#include "boundary/search_plugin.h"
#include "transport/client.h"

struct SearchPluginHandle {
  std::unique_ptr<msp::transport::ManticoreClient> client;  // never null
};

namespace msp::boundary {

// Reads the configuration text (null stands for an empty object): UTF-8 check,
// then one JSON value, then `from_config`. Fails with the checker's, the
// reader's or the client's message.
Result<std::unique_ptr<SearchPluginHandle>> make_handle(const char* config);

// `make_handle` for the C interface: on failure writes the one line
// "[search-plugin] init failed: {message}\n" to standard error and returns null.
SearchPluginHandle* init(const char* config) noexcept;

}  // namespace msp::boundary
