// The words each failure of the client starts with, written once: the setup
// of a client or of a request's URL ("builder error", also for a
// configuration the handle cannot use), an exchange that brought no answer
// ("error sending request for url (...)", "error following redirect for url
// (...)"), an answer that cannot be read ("error decoding response body"), and
// the server's refusal ("Manticore HTTP {code} {reason}: {answer}"). With
// `error_detail` a cause follows (failure_cause.h). Constant; safe from any
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace msp::transport {

// Their words are kFailureWords in failure_text.cpp, indexed by the failure;
// kCount counts them (base/enum_table.h).
enum class FailureText : std::uint8_t {
  kBuilder,
  kSending,
  kRedirect,
  kDecoding,
  kRefused,
  kCount,
};

// "builder error" for FailureText::kBuilder, and so on ("Manticore HTTP" for
// a refusal, which the status follows after a space).
std::string failure_text(FailureText text);
// "{words} for url ({url})"
std::string failure_for_url(FailureText text, std::string_view url);

}  // namespace msp::transport
