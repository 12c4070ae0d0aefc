// The plugin handle and its creation from a configuration text.
//
// A SearchPluginHandle holds the handle's Manticore client, which holds the
// configuration it was built from, and the hooks the execute frame runs for
// its requests; nothing else. It is built once by `make_handle`, never changed
// afterwards, and may then be read by any number of threads at once.
// Destroying it stops and joins the client's background work.
#pragma once

#include <memory>

#include "base/result.h"
#include "boundary/search_plugin.h"
#include "json/value.h"
#include "json/writer.h"
#include "operations/dispatch.h"
#include "request/types.h"
#include "transport/client.h"

namespace msp::boundary {

// What the execute frame runs for a handle's requests: the dispatcher of
// decoded requests and the writer of an envelope's data. The library's handles
// take the defaults; a test passes its own when it makes a handle, to reach
// paths ordinary requests cannot (an exception inside a request, a failing
// encoder), as an environment is passed in through options.
struct FrameHooks {
  using Dispatcher = operations::OperationResult (*)(const transport::ManticoreClient& client,
                                                      const request::PluginRequest& request);
  // Appends `data` to `out`, or fails; on failure the frame answers with the
  // encode-failure text instead of an envelope.
  using DataWriter = Status (*)(const operations::Data& data, json::MallocText& out);

  Dispatcher dispatch = &operations::dispatch;
  DataWriter write_data = nullptr;  // null: documents by the compact writer, written text as it is
};

}  // namespace msp::boundary

struct SearchPluginHandle {
  std::unique_ptr<msp::transport::ManticoreClient> client;  // never null
  msp::boundary::FrameHooks hooks;
};

namespace msp::boundary {

// Reads the configuration text (null stands for an empty object): UTF-8 check,
// then one JSON value, then `from_config`. Fails with the checker's, the
// reader's or the client's message.
Result<std::unique_ptr<SearchPluginHandle>> make_handle(const char* config, FrameHooks hooks = {});

// `make_handle` for the C interface: on failure writes the one line
// "[search-plugin] init failed: {message}\n" to standard error and returns null.
SearchPluginHandle* init(const char* config) noexcept;

}  // namespace msp::boundary
