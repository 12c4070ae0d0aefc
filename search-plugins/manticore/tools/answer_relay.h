// One answer passed from the server to the plugin as it arrives, for the
// trace proxy.
//
// The bytes go on unchanged, each piece as soon as the next one is awaited,
// so the plugin's own time limits and its own cap on an answer's size run as
// they would without the proxy: the plugin stops a slow or endless answer
// itself, and the relay then stops too. What the relay holds is bounded by
// the framing it reads (a head or a chunk line, at most kMaxHead), one read
// from the server and the start of the body kept for the trace; never by the
// size of the answer.
//
// The answer's last bytes are held back until `before_end` has run (the
// trace proxy writes the exchange's line there), so the line comes before the
// plugin can have the whole answer. An answer whose framing cannot be read
// (no HTTP status line, a head past kMaxHead, a bad chunk size) is passed on
// as it comes until either side ends, as the plugin would have read it.
// Belongs to the thread serving the connection.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "proxy_socket.h"

namespace msp::tools {

struct RelayedAnswer {
  int status = 0;               // of the final answer; 0 when no status line came
  std::size_t body_bytes = 0;   // body bytes as framed (chunk framing left out)
  std::string body_start;       // the first `keep` of them
  bool any_byte = false;        // the server sent anything
  bool complete = false;        // read to its end as framed, and passed on whole
  bool close_after = false;     // the connection ends with this answer
  bool unframed = false;        // passed on as it came: its framing could not be read
  bool plugin_gone = false;     // the plugin stopped waiting or reading first
  bool stopped = false;         // the proxy was told to stop meanwhile
  bool passed_any = false;      // some of it reached the plugin
  std::string own_failure;      // why the relay itself failed (out of memory), "" when it did not
};

// Relays the answer to a request of `method` from `up` (whose watched peer is
// the plugin's connection `client`) to `client`. Interim 1xx answers are
// passed on too. `wake` is the proxy's stop descriptor. A failure of the relay
// itself (an exception) ends it with `own_failure` set, `before_end` not run.
RelayedAnswer relay_answer(Stream& up, int client, int wake, std::string_view method, std::size_t keep,
                           const std::function<void(const RelayedAnswer&)>& before_end);

}  // namespace msp::tools
