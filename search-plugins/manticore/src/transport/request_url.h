// Turning the joined text base_url + path into the URL a request goes to.
//
// The text is parsed as an absolute URL by libcurl's URL parser. A text that
// does not parse (empty, relative, no scheme, bad port, ...) fails with
// "builder error"; one that parses but has no host, or a scheme other than
// "http" or "https", fails with "builder error for url (URL)". User information
// in the authority is removed from the URL and, percent-decoded, becomes a Basic
// authorization value. The URL text is the parser's normal form (lower-case
// scheme and host, default port dropped) and never holds user information, so it
// is safe to show in failure texts. A lack of memory is not a property of the
// text: it throws std::bad_alloc, like any failed allocation.
//
// Pure function; safe from any number of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace msp::transport {

struct RequestUrl {
  std::string url;    // normal form, without user information
  bool https = false;
  std::optional<std::string> authorization;  // "Basic ..." from the user information
};

// "builder error", then " for url (URL)" when a url is given and, with `name_cause`,
// ": " and the cause: the transport failure of the kBuild phase, for every
// request that cannot be made (an unusable url, HTTP machinery that cannot be
// had).
PluginError builder_error(std::string_view url = {}, std::string_view cause = {}, bool name_cause = false);

// With `name_cause`, a failure text ends in ": " and why ("no host", libcurl's
// words for a text that does not parse).
Result<RequestUrl> resolve_request_url(const std::string& text, bool name_cause = false);

// Whether `location`, taken relative to `current`, names a URL that a request
// can be sent to: it parses, has a host and an http or https scheme.
bool usable_redirect_target(const char* current, std::string_view location) noexcept;

}  // namespace msp::transport
