// Progress of an export or an import on standard error: one line, rewritten
// in place at most four times a second, while standard error is a terminal
// (never into a file or pipe), and cleared before the summary line.
//
// `progress_text` is the pure part: "export impressions: 3000 of 5000
// documents (60%), 1500 documents/s, 0:01 left" (without a total: "import
// impressions: 3000 documents, 1500 documents/s"). A Progress belongs to one
// thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace msp::tools {

std::string progress_text(std::string_view label, std::size_t done, std::optional<std::size_t> total,
                          double seconds);

// "1:05" for 65 seconds, "2:03:20" past an hour; whole seconds, rounded up.
std::string clock_text(double seconds);

class Progress {
 public:
  // `label` says what runs ("export impressions"); shown only when `visible`.
  Progress(std::string label, std::optional<std::size_t> total, bool visible);
  // The total, once known (the clock runs from construction).
  void set_total(std::optional<std::size_t> total) { total_ = total; }
  void update(std::size_t done);
  // Clears the line, if one was shown.
  void clear();
  double seconds() const;
  // The time since construction for a summary line: "7.634 s".
  std::string took() const;

 private:
  std::string label_;
  std::optional<std::size_t> total_;
  bool visible_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point last_{};
};

// Whether standard error is a terminal.
bool stderr_is_terminal();

}  // namespace msp::tools
