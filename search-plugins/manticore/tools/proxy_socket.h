// The sockets of the trace proxy: connecting to a server, sending without
// blocking past the proxy's stop, telling whether a kept connection is still
// fit for a request, and buffered reading (Stream) that gives up when the
// proxy stops or the peer it watches goes away.
//
// Every wait also watches the proxy's wake descriptor, readable once the proxy
// stops, so no thread outlives the proxy. A Stream holds at most what one
// read gives beyond what its caller has not taken yet; `head` and `line` stop
// at kMaxHead. A Stream belongs to one thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "trace_text.h"

namespace msp::tools {

// A head or chunk line longer than this is not HTTP the plugin sends or reads.
inline constexpr std::size_t kMaxHead = std::size_t{1} << 20;

// A connection to `target`, or -1 with the reason in `why`.
int connect_to(const ProxyTarget& target, std::string& why);

// Sends all of `data`, waiting while the peer's window is full; false when the
// peer is gone or the proxy stops (`wake` readable).
bool send_all(int fd, std::string_view data, int wake);

// Whether nothing has come in on a kept connection: pending bytes answer no
// request, and an end of stream means the server closed it. One poll without
// waiting.
bool quiet(int fd);

void close_fd(int& fd);

struct Stream {
  enum class End { kNone, kEof, kError, kStop, kWatchGone };

  // Reads `fd`; gives up when `wake` becomes readable or, with `watch` >= 0,
  // when that peer hangs up.
  Stream(int fd_, int wake_, int watch_ = -1) : fd(fd_), wake(wake_), watch(watch_) {}

  int fd;
  int wake;
  int watch;
  std::string buffer;  // read and not yet taken
  End end = End::kNone;
  // Called before each wait for more bytes; false stops the reading as if the
  // watched peer had gone. The relay passes on what it holds there.
  std::function<bool()> before_wait;

  // Reads more bytes into the buffer; false (and `end` says why) when none came.
  bool fill();
  // Up to and including the empty line that ends a head; nullopt at the end of
  // the stream or past kMaxHead bytes (`end` stays kNone then).
  std::optional<std::string> head();
  // One line with its CRLF, under the same limit.
  std::optional<std::string> line();
  // The whole body of a known length (a request's, which the plugin sends
  // whole).
  std::optional<std::string> exactly(std::size_t n);
  // At most `n` bytes of what is buffered, reading once when nothing is;
  // "" when nothing more came.
  std::string some(std::size_t n);
  std::string take(std::size_t n);
};

}  // namespace msp::tools
