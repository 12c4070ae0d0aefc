#include "answer_relay.h"

#include <cstdlib>
#include <exception>
#include <new>
#include <optional>
#include <utility>

namespace msp::tools {

namespace {

constexpr std::size_t kPiece = std::size_t{64} << 10;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

class Relay {
 public:
  Relay(Stream& up, int client, int wake, std::size_t keep, const std::function<void(const RelayedAnswer&)>& before_end)
      : up_(up), client_(client), wake_(wake), keep_(keep), before_end_(before_end) {}

  RelayedAnswer run(std::string_view method) {
    struct Unhook {
      Stream& up;
      ~Unhook() { up.before_wait = nullptr; }
    } unhook{up_};
    up_.before_wait = [this] { return flush(); };
    try {
      relay(method);
    } catch (const std::bad_alloc&) {
      a_.own_failure = "out of memory";
    } catch (const std::exception& e) {
      a_.own_failure = e.what();
    }
    return std::move(a_);
  }

 private:
  void relay(std::string_view method) {
    while (true) {
      std::optional<std::string> head_text = up_.head();
      if (!head_text) {
        if (up_.end == Stream::End::kNone) return unframed();  // a head past the limit
        hold(up_.take(up_.buffer.size()));
        return finish(false);
      }
      std::optional<MessageHead> head = parse_head(*head_text);
      hold(std::move(*head_text));
      if (!head || !head->start_line.starts_with("HTTP/") || head->start_line.size() < 12 ||
          head->start_line[8] != ' ') {
        return unframed();
      }
      a_.status = std::atoi(head->start_line.substr(9, 3).c_str());
      if (a_.status == 101) return unframed();  // another protocol follows: nothing the plugin asks for
      if (a_.status >= 100 && a_.status < 200) continue;  // interim: passed on, the real head follows
      a_.close_after = has_token(head->header("connection"), "close") || head->start_line.starts_with("HTTP/1.0");
      if (method == "HEAD" || a_.status == 204 || a_.status == 304) return finish(true);
      if (has_token(head->header("transfer-encoding"), "chunked")) return chunked();
      if (std::optional<std::string> length = head->header("content-length")) {
        std::optional<std::size_t> n = content_length(*length);
        if (!n) return unframed();
        return finish(body(*n));
      }
      // Neither: the body runs to the end of the connection.
      a_.close_after = true;
      while (true) {
        std::string piece = up_.some(kPiece);
        if (piece.empty()) break;
        count(piece);
        hold(std::move(piece));
      }
      return finish(up_.end == Stream::End::kEof);
    }
  }

  // `n` body bytes as they come; false when the stream ended first.
  bool body(std::size_t n) {
    while (n > 0) {
      std::string piece = up_.some(n < kPiece ? n : kPiece);
      if (piece.empty()) return false;
      n -= piece.size();
      count(piece);
      hold(std::move(piece));
    }
    return true;
  }

  void chunked() {
    while (true) {
      std::optional<std::string> size_line = up_.line();
      if (!size_line) return up_.end == Stream::End::kNone ? unframed() : finish(false);
      if (!is_hex_digit(size_line->front())) {
        hold(std::move(*size_line));
        return unframed();
      }
      std::size_t size = std::strtoull(size_line->c_str(), nullptr, 16);
      hold(std::move(*size_line));
      if (size == 0) break;
      if (!body(size)) return finish(false);
      std::optional<std::string> end_of_data = up_.exactly(2);
      if (!end_of_data) return finish(false);
      hold(std::move(*end_of_data));
    }
    while (true) {  // trailers up to the empty line
      std::optional<std::string> trailer = up_.line();
      if (!trailer) return up_.end == Stream::End::kNone ? unframed() : finish(false);
      bool last = *trailer == "\r\n";
      hold(std::move(*trailer));
      if (last) break;
    }
    finish(true);
  }

  // Everything as it comes, until either side ends.
  void unframed() {
    a_.unframed = true;
    a_.close_after = true;
    hold(up_.take(up_.buffer.size()));
    while (up_.fill()) hold(up_.take(up_.buffer.size()));
    finish(false);
  }

  void count(std::string_view piece) {
    a_.body_bytes += piece.size();
    if (a_.body_start.size() < keep_) a_.body_start.append(piece.substr(0, keep_ - a_.body_start.size()));
  }

  void hold(std::string bytes) {
    if (bytes.empty()) return;
    a_.any_byte = true;
    pending_ += bytes;
  }

  // Passes on what is held; false when the plugin is gone or the proxy stops.
  bool flush() {
    if (gone_) return false;
    if (pending_.empty()) return true;
    if (!send_all(client_, pending_, wake_)) {
      gone_ = true;
      stopping_ = !quiet(wake_);
      return false;
    }
    a_.passed_any = true;
    pending_.clear();
    return true;
  }

  void finish(bool complete) {
    a_.stopped = up_.end == Stream::End::kStop || stopping_;
    a_.plugin_gone = !a_.stopped && (gone_ || up_.end == Stream::End::kWatchGone);
    a_.complete = complete && !a_.plugin_gone && !a_.stopped;
    before_end_(a_);
    if (!flush()) {
      // Gone at the last moment: the line has been written; the connection ends.
      a_.complete = false;
    }
  }

  Stream& up_;
  int client_;
  int wake_;
  std::size_t keep_;
  const std::function<void(const RelayedAnswer&)>& before_end_;
  RelayedAnswer a_;
  std::string pending_;  // received, not yet passed on
  bool gone_ = false;      // passing on failed
  bool stopping_ = false;  // ... because the proxy stops
};

}  // namespace

RelayedAnswer relay_answer(Stream& up, int client, int wake, std::string_view method, std::size_t keep,
                           const std::function<void(const RelayedAnswer&)>& before_end) {
  return Relay(up, client, wake, keep, before_end).run(method);
}

}  // namespace msp::tools
