// libcurl's process-wide state: set up once, by the first client, and kept for
// the rest of the process.
//
// `curl_process_ready` runs curl_global_init the first time and reports
// whether it succeeded (every later call gives the same answer). It also keeps
// libcurl loaded for the rest of the process, so that a host unloading this
// library unloads this library alone. Thread-safe.
#pragma once

namespace msp::transport {

bool curl_process_ready();

}  // namespace msp::transport
