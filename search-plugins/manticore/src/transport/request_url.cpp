#include "transport/request_url.h"

#include <curl/curl.h>

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "transport/base64.h"
#include "transport/failure_text.h"

namespace msp::transport {

namespace {

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A lack of memory inside libcurl's URL functions: thrown like any failed
// allocation, so it is never mistaken for a URL that cannot be used.
[[noreturn]] void out_of_memory() { throw std::bad_alloc(); }

void check_memory(CURLUcode code) {
  if (code == CURLUE_OUT_OF_MEMORY) out_of_memory();
}

// A part of the URL as an owned text; nullopt when the URL has none.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags) {
  char* text = nullptr;
  const CURLUcode code = curl_url_get(url, part, &text, flags);
  check_memory(code);
  if (code != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// Any scheme is accepted by the parser so that a well-formed URL of another
// scheme is reported with its text; only http and https are sent.
constexpr unsigned kParseFlags = CURLU_NON_SUPPORT_SCHEME;

// Why a parsed URL cannot be requested, or nullptr when it can.
const char* unsendable(CURLU* url, std::string* scheme_out) {
  std::optional<std::string> scheme = get_part(url, CURLUPART_SCHEME, 0);
  std::optional<std::string> host = get_part(url, CURLUPART_HOST, 0);
  if (!scheme) return "no scheme";
  if (*scheme != "http" && *scheme != "https") return "the scheme is neither http nor https";
  if (!host || host->empty()) return "no host";
  if (scheme_out != nullptr) *scheme_out = std::move(*scheme);
  return nullptr;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

PluginError builder_error(std::string_view url, std::string_view cause, bool name_cause) {
  std::string text = url.empty() ? failure_text(FailureText::kBuilder) : failure_for_url(FailureText::kBuilder, url);
  if (name_cause) text.append(": ").append(cause);
  return PluginError::transport(TransportPhase::kBuild, std::move(text));
}

Result<RequestUrl> resolve_request_url(const std::string& text, bool name_cause) {
  UrlHandle url(curl_url());
  if (!url) out_of_memory();
  const CURLUcode parsed = curl_url_set(url.get(), CURLUPART_URL, text.c_str(), kParseFlags);
  check_memory(parsed);
  // libcurl's words for what it could not parse name no part of the text.
  if (parsed != CURLUE_OK) {
    const std::string cause = name_cause ? "not an absolute url (" + std::string(curl_url_strerror(parsed)) + ")" : "";
    return fail(builder_error("", cause, name_cause));
  }

  RequestUrl out;
  std::optional<std::string> user = get_part(url.get(), CURLUPART_USER, CURLU_URLDECODE);
  std::optional<std::string> password = get_part(url.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
  if ((user && !user->empty()) || (password && !password->empty())) {
    out.authorization = basic_authorization(user.value_or(""), password.value_or(""));
  }
  // The user information never travels in the URL nor shows in a text.
  check_memory(curl_url_set(url.get(), CURLUPART_USER, nullptr, 0));
  check_memory(curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0));
  // Host names compare without case; the parser keeps the case as written.
  // Bracketed IPv6 addresses are left alone (setting one back would drop a zone id).
  if (std::optional<std::string> host = get_part(url.get(), CURLUPART_HOST, 0);
      host && !host->starts_with('[')) {
    std::string lowered = *host;
    lower_ascii(lowered);
    if (lowered != *host) check_memory(curl_url_set(url.get(), CURLUPART_HOST, lowered.c_str(), 0));
  }

  std::optional<std::string> written = get_part(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!written) return fail(builder_error("", "the url cannot be written back", name_cause));
  std::string scheme;
  if (const char* cause = unsendable(url.get(), &scheme)) {
    return fail(builder_error(*written, cause, name_cause));
  }
  out.url = std::move(*written);
  out.https = scheme == "https";
  return out;
}

// Runs inside libcurl's header callback, which nothing may leave by an
// exception: a lack of memory refuses the redirect.
bool usable_redirect_target(const char* current, std::string_view location) noexcept {
  try {
    UrlHandle url(curl_url());
    if (!url || current == nullptr) return false;
    if (curl_url_set(url.get(), CURLUPART_URL, current, kParseFlags) != CURLUE_OK) return false;
    const std::string target(location);
    // Setting a URL on a handle that holds one resolves relative references.
    if (curl_url_set(url.get(), CURLUPART_URL, target.c_str(), kParseFlags) != CURLUE_OK) return false;
    return unsendable(url.get(), nullptr) == nullptr;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace msp::transport
