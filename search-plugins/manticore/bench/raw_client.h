// The transport floor: one libcurl easy handle that POSTs a body over a
// keep-alive connection and receives the answer into a reused buffer without
// looking at it. It sends the same headers as the plugin (content type,
// "Accept: */*", no "Expect"), so the bytes on the wire match.
//
// One RawClient per thread; not thread-safe.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace msp::bench {

class RawClient {
 public:
  // The full request URL, and the content type of the bodies.
  explicit RawClient(const std::string& url, const std::string& content_type = "application/json");
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  // True when the exchange completed with status 200.
  bool post(std::string_view body);
  const std::string& answer() const { return answer_; }

 private:
  CURL* easy_;
  curl_slist* headers_ = nullptr;
  std::string answer_;
};

}  // namespace msp::bench
