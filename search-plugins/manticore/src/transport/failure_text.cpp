#include "transport/failure_text.h"

#include "base/enum_table.h"

namespace msp::transport {

namespace {

constexpr EnumTable<FailureText, std::string_view> kFailureWords{{
    "builder error",
    "error sending request",
    "error following redirect",
    "error decoding response body",
    "Manticore HTTP",
}};

}  // namespace

std::string failure_text(FailureText text) { return std::string(kFailureWords[text]); }

std::string failure_for_url(FailureText text, std::string_view url) {
  constexpr std::string_view kForUrl = " for url (";
  const std::string_view words = kFailureWords[text];
  std::string out;
  out.reserve(words.size() + kForUrl.size() + url.size() + 1);
  out.append(words).append(kForUrl).append(url).push_back(')');
  return out;
}

}  // namespace msp::transport
