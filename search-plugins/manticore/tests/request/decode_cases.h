// Helpers for the request decoding tests: wrapping a fragment into a request
// text, and checking a failure's exact message with its position.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "request/decode.h"

namespace msp::request::testing {

// Marks a failure reported after the whole fragment was read.
inline constexpr std::size_t kEnd = static_cast<std::size_t>(-1);

// A malformed fragment, its message without the position, and the byte of the
// fragment after which reading stopped (kEnd: after all of it).
struct ErrorCase {
  std::string_view fragment;
  std::string_view message;
  std::size_t stop = kEnd;
};

// A one-line request with `fragment` placed between `prefix` and `suffix`.
struct Frame {
  std::string_view prefix;
  std::string_view suffix;

  std::string wrap(std::string_view fragment) const {
    std::string text(prefix);
    text.append(fragment).append(suffix);
    return text;
  }
  // The message the decoder must give for case c.
  std::string expected(const ErrorCase& c) const {
    const std::size_t stop = c.stop == kEnd ? c.fragment.size() : c.stop;
    return std::string(c.message) + " at line 1 column " + std::to_string(prefix.size() + stop);
  }
};

// The decoder's message for text, or a marker when it decoded.
inline std::string failure_of(std::string_view text) {
  auto result = decode_request(text);
  if (result) return "<decoded>";
  return result.error().message;
}

inline void expect_errors(const Frame& frame, std::initializer_list<ErrorCase> cases) {
  for (const ErrorCase& c : cases) {
    const std::string text = frame.wrap(c.fragment);
    EXPECT_EQ(failure_of(text), frame.expected(c)) << "request: " << text;
  }
}

// Decodes text, failing the test when it does not decode.
inline PluginRequest decoded(std::string_view text) {
  auto result = decode_request(text);
  EXPECT_TRUE(result.has_value()) << "request: " << text << "\nerror: " << (result ? "" : result.error().message);
  return result ? std::move(*result) : PluginRequest{};
}

}  // namespace msp::request::testing
