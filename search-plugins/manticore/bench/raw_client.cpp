#include "raw_client.h"

namespace msp::bench {

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace

RawClient::RawClient(const std::string& url, const std::string& content_type) : easy_(curl_easy_init()) {
  headers_ = curl_slist_append(headers_, ("Content-Type: " + content_type).c_str());
  headers_ = curl_slist_append(headers_, "Accept: */*");
  headers_ = curl_slist_append(headers_, "Expect:");
  curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy_, CURLOPT_PROXY, "");
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &answer_);
}

RawClient::~RawClient() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(headers_);
}

bool RawClient::post(std::string_view body) {
  answer_.clear();  // keeps its capacity: receiving costs no allocation after the first
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
  if (curl_easy_perform(easy_) != CURLE_OK) return false;
  long status = 0;
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
  return status == 200;
}

}  // namespace msp::bench
