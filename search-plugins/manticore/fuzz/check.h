// The fuzz targets' assertion: a broken property prints what broke and aborts,
// which libFuzzer reports as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace msp::fuzz {

[[noreturn]] inline void broken(const char* property, std::string_view detail) {
  std::fprintf(stderr, "property broken: %s\n%.*s\n", property, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

inline void check(bool holds, const char* property, std::string_view detail = {}) {
  if (!holds) broken(property, detail);
}

// True when `message` is "{description} at line {L} column {C}" with decimal L >= 1.
inline bool is_positioned(std::string_view message) {
  const std::size_t at = message.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = message.substr(at + 9);
  const std::size_t column = rest.find(" column ");
  if (column == std::string_view::npos || column == 0) return false;
  const auto digits = [](std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
      if (c < '0' || c > '9') return false;
    }
    return true;
  };
  return digits(rest.substr(0, column)) && rest[0] != '0' && digits(rest.substr(column + 8));
}

}  // namespace msp::fuzz
