// Where and why an exchange failed: the phase the failure carries
// (base/plugin_error.h), and the words for clients whose settings ask for
// them ("error_detail"), which go after the failure text and a colon, as in
// "error sending request for url (...): connection refused".
//
// `read_fault` picks the row of one table from what the exchange saw and what
// libcurl reported, phase and words together; no row ever holds a header, a
// body or user information.
// Pure apart from reading errno and OpenSSL texts; safe from any thread.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>

#include "transport/transfer.h"

namespace msp::transport {

// What one failed exchange saw.
struct ExchangeFault {
  CURLcode code = CURLE_OK;     // libcurl's result, when it ended the transfer
  bool deadline = false;        // the head or body limit passed first
  bool connected = false;       // a request went out on a connection (TLS included)
  bool head_started = false;    // a status line of the answer arrived
  bool resend_refused = false;  // the connection ended before any answer line
  bool too_large = false;       // the body passed the size limit, or its length announced that
  bool out_of_memory = false;   // keeping what arrived failed
  bool unusable_redirect = false;
  long os_errno = 0;            // of the last failed socket call, maybe of an earlier exchange
  long verify_result = 0;       // OpenSSL's certificate verdict (0: accepted)
  const char* library_text = "";  // libcurl's own error text
};

struct FaultReading {
  TransportPhase phase;
  std::string cause;
};

FaultReading read_fault(TransferFailure failure, const ExchangeFault& fault, const Limits& limits);

// "30 s", "400 ms": a time limit as the causes name it.
std::string limit_text(std::chrono::milliseconds limit);
// "1 GiB", "64 KiB", "1000 bytes": a size limit as the causes name it.
std::string size_text(std::size_t bytes);

}  // namespace msp::transport
