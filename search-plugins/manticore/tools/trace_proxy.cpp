#include "trace_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "answer_relay.h"
#include "json/writer.h"
#include "proxy_socket.h"

namespace msp::tools {

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void say(std::string_view message) {
  std::string line = "search-plugin: ";
  line.append(message);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// Proxy-Connection, Proxy-Authorization and the like end at the proxy.
bool addressed_to_proxy(std::string_view header_line) { return lower_case(header_line.substr(0, 6)) == "proxy-"; }

// The answer the proxy gives in place of the server's when it fails itself:
// the plugin reports it as "Manticore HTTP 502 Bad Gateway: {...}". Built
// without allocating when memory ran out.
constexpr std::string_view kOutOfMemoryAnswer =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: 68\r\n"
    "Connection: close\r\n\r\n"
    R"({"error":"search-plugin --trace: the trace proxy ran out of memory"})";
static_assert(kOutOfMemoryAnswer.size() - kOutOfMemoryAnswer.find("\r\n\r\n") - 4 == 68);

std::string own_failure_answer(std::string_view why) {
  std::string body;
  {
    json::Writer w(body);  // the text is complete once the writer is gone
    w.begin_object();
    w.key("error");
    w.string("search-plugin --trace: " + std::string(why));
    w.end_object();
  }
  return "HTTP/1.1 502 Bad Gateway\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

std::string answer_failure(const RelayedAnswer& a) {
  if (a.plugin_gone) {
    return a.passed_any ? "the plugin stopped reading the answer" : "the plugin stopped waiting for the answer";
  }
  if (a.unframed) return "an answer the proxy cannot read as HTTP, passed on as it came";
  return a.any_byte ? "the server ended the connection inside the answer"
                    : "the server closed the connection without answering";
}

}  // namespace

std::unique_ptr<TraceProxy> TraceProxy::start(Settings settings) {
  std::unique_ptr<TraceProxy> proxy(new TraceProxy(settings));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    say(std::string("--trace: cannot make a pipe: ") + std::strerror(errno));
    return nullptr;
  }
  proxy->wake_read_ = pipe_fds[0];
  proxy->wake_write_ = pipe_fds[1];
  proxy->listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (proxy->listen_fd_ < 0 || ::bind(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(proxy->listen_fd_, 64) != 0 ||
      ::getsockname(proxy->listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    say(std::string("--trace: cannot listen on the loopback address: ") + std::strerror(errno));
    return nullptr;
  }
  proxy->port_ = ntohs(address.sin_port);
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
  return proxy;
}

TraceProxy::~TraceProxy() {
  if (wake_write_ >= 0) {
    char byte = 1;
    while (::write(wake_write_, &byte, 1) < 0 && errno == EINTR) {
    }
  }
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> threads;
  {
    MutexLock lock(mu_);
    threads.swap(threads_);
  }
  for (std::thread& t : threads) t.join();
  close_fd(listen_fd_);
  close_fd(wake_read_);
  close_fd(wake_write_);
}

std::string TraceProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void TraceProxy::export_to_environment() const {
  for (const char* name : {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      say(std::string("--trace: the proxy in ") + name + " is not used while tracing");
      break;
    }
  }
  const std::string own = url();
  ::setenv("HTTP_PROXY", own.c_str(), 1);
  ::setenv("HTTPS_PROXY", own.c_str(), 1);
  // The loopback server must not be reached around the trace; and the
  // variables are the host's own, so the CGI rule has nothing to guard here.
  for (const char* name : {"NO_PROXY", "no_proxy", "REQUEST_METHOD"}) ::unsetenv(name);
}

void TraceProxy::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    int one = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    try {
      MutexLock lock(mu_);
      threads_.emplace_back([this, client] { serve(client); });
    } catch (const std::exception&) {
      // No thread to serve it (out of memory or threads): the plugin gets an
      // answer that says so instead of a connection that is never served.
      send_all(client, kOutOfMemoryAnswer, wake_read_);
      ::close(client);
    }
  }
}

void TraceProxy::write_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "search-plugin: trace: " + line + "\n";
  MutexLock lock(mu_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void TraceProxy::serve(int client) {
  Connection c{client};
  try {
    serve_requests(c);
  } catch (const std::exception& e) {
    // The proxy's own failure: an answer that says so when the plugin has had
    // nothing of one yet, else the connection dropped.
    bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    if (!c.answering && memory) {
      send_all(client, kOutOfMemoryAnswer, wake_read_);
    } else if (!c.answering) {
      try {
        send_all(client, own_failure_answer(e.what()), wake_read_);
      } catch (const std::exception&) {
        send_all(client, kOutOfMemoryAnswer, wake_read_);
      }
    }
    try {
      write_lines({"request " + std::to_string(request_.load()) + ": the trace proxy failed: " +
                   (memory ? std::string("out of memory") : std::string(e.what())) +
                   (c.answering ? "; the connection dropped" : "; answered 502")});
    } catch (const std::exception&) {
      std::fputs("search-plugin: trace: the trace proxy failed: out of memory\n", stderr);
    }
  }
  close_fd(c.upstream);
  ::close(client);
}

void TraceProxy::serve_requests(Connection& c) {
  const int client = c.client;
  Stream in(client, wake_read_);
  std::string upstream_authority;
  std::optional<Stream> up;

  while (true) {
    c.answering = false;
    std::optional<std::string> head_text = in.head();
    if (!head_text) break;
    std::optional<MessageHead> head = parse_head(*head_text);
    std::string_view start = head ? std::string_view(head->start_line) : std::string_view();
    std::size_t first_space = start.find(' '), last_space = start.rfind(' ');
    TracedExchange exchange;
    exchange.request = request_.load();
    if (!head || first_space == std::string_view::npos || last_space == first_space) {
      exchange.failure = "not relayed: not an HTTP request";
      write_lines({exchange_line(exchange)});
      send_all(client, own_failure_answer("not an HTTP request"), wake_read_);
      break;
    }
    exchange.method = std::string(start.substr(0, first_space));
    exchange.url = std::string(start.substr(first_space + 1, last_space - first_space - 1));
    exchange.authorizations = head->all("authorization");

    if (exchange.method == "CONNECT") {
      c.answering = true;
      tunnel(c, in.buffer, exchange);
      break;
    }

    std::optional<ProxyTarget> target = parse_proxy_target(exchange.url);
    std::optional<std::size_t> length = content_length(head->header("content-length").value_or("0"));
    if (!target || !length || head->header("transfer-encoding")) {
      // The plugin sends absolute http URLs and bodies of known length only.
      constexpr std::string_view kWhy = "not relayed: the proxy takes absolute http URLs with a Content-Length body only";
      exchange.failure = std::string(kWhy);
      write_lines({exchange_line(exchange)});
      send_all(client, own_failure_answer(kWhy), wake_read_);
      break;
    }
    std::optional<std::string> body = in.exactly(*length);
    if (!body) break;
    exchange.sent = body->size();

    // Origin form, the plugin's headers less those addressed to the proxy.
    std::string forwarded = exchange.method + " " + target->target + std::string(start.substr(last_space)) + "\r\n";
    for (const std::string& line : head->header_lines) {
      if (!addressed_to_proxy(line)) forwarded += line + "\r\n";
    }
    forwarded += "\r\n";
    forwarded += *body;

    // The exchange's line, and with --trace=bodies the bodies' lines.
    auto write_exchange = [&](const RelayedAnswer* a) {
      std::vector<std::string> lines = {exchange_line(exchange)};
      if (settings_.bodies) {
        lines.push_back("  sent: " + shown_body(*body, settings_.body_limit));
        if (a != nullptr && a->any_byte) {
          // A refused token comes back in the server's answer: redacted here too,
          // the bytes left out counted from the answer as it came.
          const std::string shown = without_credentials(a->body_start, exchange.authorizations);
          const std::size_t total = a->body_bytes - a->body_start.size() + shown.size();
          lines.push_back("  received: " + shown_body_start(shown, total, settings_.body_limit));
        }
      }
      write_lines(lines);
    };
    Clock::time_point began = Clock::now();
    // A kept connection serves the next request only while it is quiet, as the
    // plugin's own are: one that the server closed, or that holds bytes no
    // request asked for, is replaced before the request goes out. The request
    // is then sent once; a connection lost after it fails the exchange, and
    // the plugin's connection is dropped, as the server's was.
    if (!(up && upstream_authority == target->authority && up->buffer.empty() && quiet(c.upstream))) {
      up.reset();
      close_fd(c.upstream);
      upstream_authority.clear();
      std::string why;
      c.upstream = connect_to(*target, why);
      if (c.upstream < 0) {
        exchange.failure = "cannot connect to " + target->authority + ": " + why;
        exchange.milliseconds = milliseconds_since(began);
        write_exchange(nullptr);
        break;
      }
      upstream_authority = target->authority;
      up.emplace(c.upstream, wake_read_, client);
    }
    if (!send_all(c.upstream, forwarded, wake_read_)) {
      exchange.failure = "the server closed the connection without answering";
      exchange.milliseconds = milliseconds_since(began);
      write_exchange(nullptr);
      break;
    }

    c.answering = true;
    const std::size_t keep = settings_.bodies ? settings_.body_limit : 0;
    RelayedAnswer answer = relay_answer(*up, client, wake_read_, exchange.method, keep, [&](const RelayedAnswer& a) {
      if (a.stopped) return;
      exchange.milliseconds = milliseconds_since(began);
      exchange.status = a.status;
      exchange.received = a.body_bytes;
      if (!a.complete) exchange.failure = answer_failure(a);
      write_exchange(&a);
    });
    if (!answer.own_failure.empty()) {
      c.answering = answer.passed_any;
      if (answer.own_failure == "out of memory") throw std::bad_alloc();
      throw std::runtime_error(answer.own_failure);
    }
    if (!answer.complete || answer.close_after || has_token(head->header("connection"), "close")) break;
  }
}

void TraceProxy::tunnel(Connection& c, std::string& early, TracedExchange& exchange) {
  const int client = c.client;
  std::optional<ProxyTarget> target = parse_connect_target(exchange.url);
  std::string why = "not a host:port";
  int& upstream = c.upstream;
  upstream = target ? connect_to(*target, why) : -1;
  if (upstream < 0) {
    exchange.failure = "cannot connect: " + why;
    write_lines({exchange_line(exchange)});
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n", wake_read_);
    return;
  }
  write_lines({"request " + std::to_string(exchange.request) + ": CONNECT " + exchange.url +
               ": https, so only the tunnel can be seen (no methods, paths, statuses or bodies)"});
  Clock::time_point began = Clock::now();
  std::size_t sent = early.size(), received = 0;
  bool open = send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n", wake_read_) &&
              send_all(upstream, early, wake_read_);
  while (open) {
    pollfd fds[3] = {{client, POLLIN, 0}, {upstream, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((fds[2].revents & POLLIN) != 0) break;
    for (int side = 0; side < 2 && open; ++side) {
      if (fds[side].revents == 0) continue;
      char chunk[65536];
      ssize_t n = ::recv(fds[side].fd, chunk, sizeof chunk, 0);
      if (n <= 0) {
        open = n < 0 && errno == EINTR;
        continue;
      }
      (side == 0 ? sent : received) += static_cast<std::size_t>(n);
      open = send_all(fds[1 - side].fd, std::string_view(chunk, static_cast<std::size_t>(n)), wake_read_);
    }
  }
  char took[48];
  std::snprintf(took, sizeof took, "%.3f s", milliseconds_since(began) / 1000);
  write_lines({"tunnel to " + exchange.url + " closed: " + std::to_string(sent) + " B sent, " +
               std::to_string(received) + " B received, open " + took});
}

}  // namespace msp::tools
