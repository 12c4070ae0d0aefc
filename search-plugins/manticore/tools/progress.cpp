#include "progress.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>

namespace msp::tools {

std::string clock_text(double seconds) {
  auto whole = static_cast<long long>(std::ceil(seconds < 0 ? 0 : seconds));
  char text[48];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
  }
  return text;
}

std::string progress_text(std::string_view label, std::size_t done, std::optional<std::size_t> total,
                          double seconds) {
  std::string text(label);
  text += ": " + std::to_string(done);
  if (total) {
    // A total counted before the run can be passed when documents are added meanwhile.
    std::size_t percent = *total == 0 ? 100 : (done >= *total ? 100 : done * 100 / *total);
    text += " of " + std::to_string(*total) + " documents (" + std::to_string(percent) + "%)";
  } else {
    text += " documents";
  }
  if (seconds > 0 && done > 0) {
    double rate = static_cast<double>(done) / seconds;
    text += ", " + std::to_string(static_cast<long long>(rate)) + " documents/s";
    if (total && *total > done) text += ", " + clock_text(static_cast<double>(*total - done) / rate) + " left";
  }
  return text;
}

Progress::Progress(std::string label, std::optional<std::size_t> total, bool visible)
    : label_(std::move(label)), total_(total), visible_(visible) {}

double Progress::seconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string Progress::took() const {
  char text[48];
  std::snprintf(text, sizeof text, "%.3f s", seconds());
  return text;
}

void Progress::update(std::size_t done) {
  if (!visible_) return;
  auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < std::chrono::milliseconds(250)) return;
  last_ = now;
  shown_ = true;
  // \r and "erase to the end of the line": the line may have grown shorter.
  std::fprintf(stderr, "\rsearch-plugin: %s\033[K", progress_text(label_, done, total_, seconds()).c_str());
  std::fflush(stderr);
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

bool stderr_is_terminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace msp::tools
