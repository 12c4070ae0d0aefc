// An in-process HTTP/1.1 server on 127.0.0.1 for tests that need a Manticore
// server: it records every request and answers as each test scripts it.
//
//   msp::testing::LoopbackServer server;            // queue mode
//   server.enqueue(Reply::manticore(200, R"({"total":0})"));
//   server.enqueue(Reply::recorded("01-show-status.txt"));
//   ... client with base url server.url() ...
//   EXPECT_EQ(server.requests()[0].target, "/search");
//
// The server listens on a port of its own (bound as port 0) and serves every
// accepted connection on a thread of its own, keep-alive included: after a
// reply it reads the next request of the same connection. Each request is
// answered by the handler given at construction, or, without one, by the next
// queued Reply (an empty queue answers 500 with an "error" text, so a missing
// reply shows in the test's failure). A Reply sends its bytes verbatim, with
// optional pauses, and then keeps the connection open, closes it, resets it, or
// stalls (reads and discards until the client goes away). That covers answers
// of any status and headers, redirects, heads that never come, bodies cut
// short or stalled half-way, and garbage instead of a status line. Bytes that
// answer no request (a stray answer, a 408 before closing) can be written on a
// waiting connection at any time with `send_unasked`.
//
// As the target of a proxy request the server records the absolute URL (or
// "host:port" of a CONNECT) from the request line, so it can play a proxy.
//
// Thread-safety: every member may be called from any thread. Handlers run on
// the connection threads, possibly at the same time, and must not block without
// a time-out. Stopping (explicitly or at destruction) wakes every waiting
// thread at once and joins them, also while clients are still connected.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace msp::testing {

struct RecordedRequest {
  std::string method;
  std::string target;  // from the request line: "/search?x", "http://h/p" or "h:443"
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;    // after removing any chunked framing
  std::size_t connection = 0;  // 1 for the first accepted connection, and so on

  // The value of the first header named `name` (lower case), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The values of every header named `name`, in order.
  std::vector<std::string> all(std::string_view name) const;
};

struct Reply {
  enum class After { kKeepOpen, kClose, kReset, kStall };
  struct Piece {
    std::chrono::milliseconds wait{0};  // pause before sending `bytes`
    std::string bytes;
  };

  std::vector<Piece> pieces;
  After after = After::kKeepOpen;

  // An answer shaped like Manticore's: status line, "Server", "Content-Type:
  // application/json; charset=UTF-8", "Content-Length", then the body.
  static Reply manticore(int status, std::string_view body);
  // Exactly these bytes, then `after`.
  static Reply raw(std::string bytes, After after = After::kKeepOpen);
  // Reads the request and never answers.
  static Reply stall();
  // A redirect answer with a Location header and an empty body.
  static Reply redirect(int status, std::string_view location);
  // The answer recorded in tests/data/manticore-answers/<file>, byte for byte
  // as the real server sent it (the file's own trailing line feed, which is not
  // part of the Content-Length, is left out). Throws std::runtime_error when the
  // file cannot be read.
  static Reply recorded(std::string_view file);
  // The same for a recorded answer file at `path`.
  static Reply recorded_at(const std::string& path);

  // Appends a pause and more bytes.
  Reply& then_send(std::chrono::milliseconds wait, std::string bytes);
  Reply& then(After what);
};

// The head Manticore sends before a body of `content_length` bytes, ending in
// the empty line.
std::string manticore_head(int status, std::size_t content_length);

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  LoopbackServer();  // answers from the queue
  explicit LoopbackServer(Handler handler);
  // Listens on `port` (0: any free one), taken with SO_REUSEADDR so a server can
  // come back on the port of one that stopped. An empty handler answers from
  // the queue.
  LoopbackServer(Handler handler, std::uint16_t port);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:PORT"

  void enqueue(Reply reply);
  std::vector<RecordedRequest> requests() const;
  std::size_t connections_accepted() const;
  std::size_t connections_open() const;

  // Wait (at most `timeout`) until the condition holds; true when it does.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  bool wait_for_open_connections(std::size_t count,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  // Writes `bytes` on connection `connection` (1 for the first accepted one)
  // while it waits for its next request, then with `close_after` ends the
  // sending side, so the client reads the end of the stream (the connection
  // still reads until the client closes it). Returns once the client's side has
  // acknowledged them; false when that connection is not open, sending fails
  // or no acknowledgement comes within 5 seconds.
  bool send_unasked(std::size_t connection, std::string_view bytes, bool close_after = false);

  // Closes the listener and every connection and joins all threads. Idempotent.
  void stop();

 private:
  void accept_loop();
  void serve(int fd, std::size_t index);
  Reply answer(const RecordedRequest& request);

  Handler handler_;
  int listen_fd_ = -1;
  int wake_read_ = -1;   // readable once stopping: every poll of the server watches it
  int wake_write_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::deque<Reply> queue_;
  std::vector<RecordedRequest> requests_;
  std::size_t accepted_ = 0;
  std::size_t open_ = 0;
  std::map<std::size_t, int> open_fds_;  // by connection index, while served
  bool stopped_ = false;
  std::vector<std::thread> connection_threads_;
  std::thread acceptor_;
};

}  // namespace msp::testing
