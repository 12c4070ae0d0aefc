// One reusable exchange channel: a libcurl easy handle driven by a multi handle
// of its own, whose connection cache keeps the connection for the next request
// that takes this channel.
//
// `run` performs one POST on the calling thread and enforces the two time
// limits itself: the head limit from the start until the head of the final
// answer has arrived (connecting, sending and redirects included), the body
// limit from the end of that head. A body past the size limit fails like an
// unreadable one. It classifies a failure by the phase in which it happened
// (TransferFailure for the text, TransportPhase for the kind) and, when the
// request asks, says why in words (failure_cause.h); turning that into
// failures is the caller's business.
//
// Each run sends its request once: the kept connection is checked before it is
// used (anything pending on it, or its end, makes it stale and it is replaced
// by a new one), and a request whose connection is lost before a line of the
// answer has come back is not sent again. A failed run leaves no connection
// for the next one.
//
// A Transfer serves one request at a time; the pool hands it to one thread at a
// time. Not thread-safe otherwise.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "transport/client.h"
#include "transport/root_store.h"

namespace msp::transport {

struct TransferRequest {
  const char* url;       // NUL-terminated, without user information
  const char* proxy;     // "" for a direct connection
  curl_slist* headers;   // every request header the client adds
  std::string_view body;
  bool name_cause = false;  // a failure says why (TransferResult::cause)
  // Gets the body of an answer with a status in 200-299 as it arrives,
  // when it reads pieces (client.h); the result's body then stays empty.
  AnswerText* reader = nullptr;
};

enum class TransferFailure {
  kNone,      // an answer arrived whole: `status` and `body` hold it
  kSend,      // no final answer head (refused, resolve, TLS, lost, head limit, garbage)
  kRedirect,  // too many redirects or an unusable redirect target
  kBody,      // the body could not be read whole within the body limit
};

struct TransferResult {
  TransferFailure failure = TransferFailure::kNone;
  TransportPhase phase = TransportPhase::kBuild;  // where it failed (see failure_cause.h)
  long status = 0;
  std::string body;
  bool read_as_it_came = false;  // the body went to the request's reader
  std::size_t body_bytes = 0;
  std::string cause;  // why it failed, when the request asked (see failure_cause.h)
};

class Transfer {
 public:
  // nullptr when libcurl refuses a handle or one of the fixed options. TLS
  // connections verify against `roots` (see root_store.h).
  static std::unique_ptr<Transfer> create(const Limits& limits, const std::string& no_proxy, const RootStore& roots);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  TransferResult run(const TransferRequest& request);
  // Gives back the body of the last result once it is read, so that the next
  // run receives into its memory instead of allocating anew (up to 64 KiB of
  // it: an idle transfer holds no more).
  void give_back(std::string body);
  // An empty buffer to write the next request's body into, which then stays
  // valid until that run ends: its memory serves request after request
  // (beyond 64 KiB it is let go when the run ends).
  std::string& request_text() {
    request_text_.clear();
    return request_text_;
  }

 private:
  Transfer(CURLM* multi, CURL* easy, const Limits& limits, RootStore roots);
  TransferResult exchange(const TransferRequest& request);
  // Replaces the multi handle, closing every connection the old one kept.
  bool renew_connections();

  CURLM* multi_;
  CURL* easy_;
  Limits limits_;
  RootStore roots_;  // kept for as long as the connections that verify against it
  curl_socket_t kept_ = CURL_SOCKET_BAD;  // the connection kept from the last exchange
  bool renew_ = false;  // the last exchange failed or was answered outside 200-299
  // The url libcurl holds: setting it copies it, so it is set only when it changes.
  std::string url_;
  std::string spare_body_;  // see give_back
  std::string request_text_;  // see request_text
  char library_text_[CURL_ERROR_SIZE] = {};  // libcurl's text of the last failure
};

}  // namespace msp::transport
