// The proxy behind --trace: a loopback HTTP/1.1 proxy that the host starts
// before it creates the plugin's handle and hands to the plugin through the
// proxy variables of the environment, so every exchange the plugin makes
// passes through it and is printed, one line each, on standard error.
//
// Plain http: each request is forwarded to its server in origin form with the
// plugin's own headers (less the Proxy-* ones meant for the proxy), and its
// answer passed on byte for byte as it arrives (answer_relay.h), so the
// plugin's own time limits and answer cap stop a slow or endless answer as
// they would without the proxy; the line (trace_text.h) is written before the
// answer's last bytes reach the plugin, so it comes before the response. A
// server that cannot be reached, or that drops the connection, makes the proxy
// drop the plugin's connection too, so the plugin fails as it would have
// directly. No exchange is added: each request is sent once. A kept
// connection to the server is used again only while it is quiet (nothing
// pending on it, not closed), else replaced before the request goes out, as
// the plugin does with its own; a request whose connection is lost after it
// was sent is never sent again.
//
// The proxy's own failures (memory, threads, a request it cannot relay) end
// in an answer "502 Bad Gateway" whose body says what failed, which the
// plugin reports, or, once part of the server's answer has been passed on, in
// the plugin's connection dropped; never in the end of the process.
//
// https: the plugin asks for a tunnel (CONNECT) and talks TLS through it; the
// proxy sees only the host, the port and the bytes each way, and says so.
//
// Threading: one thread accepts, one thread serves each connection; lines are
// written under one lock. `set_request` may be called from any thread. The
// destructor stops every thread and joins them; drop the plugin's handle first
// so its connections are closed.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "trace_text.h"

namespace msp::tools {

class TraceProxy {
 public:
  struct Settings {
    bool bodies = false;                    // also show each body
    std::size_t body_limit = kTraceBodyLimit;
  };

  // Listens on 127.0.0.1 (a free port); nullptr, with the reason on standard
  // error, when it cannot.
  static std::unique_ptr<TraceProxy> start(Settings settings);
  ~TraceProxy();
  TraceProxy(const TraceProxy&) = delete;
  TraceProxy& operator=(const TraceProxy&) = delete;

  // "http://127.0.0.1:PORT"
  std::string url() const;
  // The host's request number the next exchanges belong to.
  void set_request(int number) { request_.store(number); }

  // Points the plugin at this proxy: the http and https proxy variables set to
  // url(), the no-proxy lists and the CGI marker removed. Call before init.
  void export_to_environment() const;

 private:
  explicit TraceProxy(Settings settings) : settings_(settings) {}
  // One connection of the plugin's and the proxy's connection to its server.
  struct Connection {
    int client;
    int upstream = -1;
    bool answering = false;  // something of an answer may have reached the plugin
  };

  void accept_loop();
  void serve(int client);
  void serve_requests(Connection& c);
  // Relays a CONNECT tunnel until either side closes; `early` holds bytes the
  // plugin sent after its request head.
  void tunnel(Connection& c, std::string& early, TracedExchange& exchange);
  void write_lines(const std::vector<std::string>& lines);

  Settings settings_;
  int listen_fd_ = -1;
  int wake_read_ = -1;  // readable once stopping
  int wake_write_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> request_{0};
  Mutex mu_;  // also keeps the lines on standard error whole
  std::vector<std::thread> threads_ MSP_GUARDED_BY(mu_);
  std::thread acceptor_;
};

}  // namespace msp::tools
