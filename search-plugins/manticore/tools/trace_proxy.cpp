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
#include <optional>
#include <string_view>

#include "plugin_library.h"

namespace msp::tools {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxHead = 1 << 20;  // a head larger than this is not HTTP the plugin sends or reads

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A connection to `t`, or -1 with the reason in `why`.
int connect_to(const ProxyTarget& t, std::string& why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(t.host.c_str(), t.port.c_str(), &hints, &found); rc != 0) {
    why = gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) break;
    why = std::strerror(errno);
    close_fd(fd);
  }
  ::freeaddrinfo(found);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

// Buffered reading of one socket that gives up when the proxy stops or, while
// waiting, the watched peer (the plugin, while its answer is awaited) goes away.
struct Stream {
  enum class End { kNone, kEof, kError, kStop, kWatchGone };

  Stream(int fd_, int wake_, int watch_ = -1) : fd(fd_), wake(wake_), watch(watch_) {}

  int fd;
  int wake;
  int watch;
  std::string buffer;
  End end = End::kNone;

  // Reads more bytes into the buffer; false (and `end` says why) when none came.
  bool fill() {
    while (true) {
      pollfd fds[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {watch, POLLRDHUP, 0}};
      int n = ::poll(fds, watch >= 0 ? 3 : 2, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || (fds[1].revents & POLLIN) != 0) return stop(n < 0 ? End::kError : End::kStop);
      if (watch >= 0 && (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) return stop(End::kWatchGone);
      if (fds[0].revents == 0) continue;
      char chunk[65536];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return stop(got == 0 ? End::kEof : End::kError);
      buffer.append(chunk, static_cast<std::size_t>(got));
      return true;
    }
  }

  bool stop(End why) {
    end = why;
    return false;
  }

  // Up to and including the empty line that ends a head.
  std::optional<std::string> head() {
    std::size_t searched = 0;
    while (true) {
      std::size_t at = buffer.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
      if (at != std::string::npos) return take(at + 4);
      searched = buffer.size();
      if (searched > kMaxHead || !fill()) return std::nullopt;
    }
  }

  std::optional<std::string> exactly(std::size_t n) {
    while (buffer.size() < n) {
      if (!fill()) return std::nullopt;
    }
    return take(n);
  }

  std::optional<std::string> line() {
    while (true) {
      if (std::size_t at = buffer.find("\r\n"); at != std::string::npos) return take(at + 2);
      if (buffer.size() > kMaxHead || !fill()) return std::nullopt;
    }
  }

  std::string take(std::size_t n) {
    std::string out = buffer.substr(0, n);
    buffer.erase(0, n);
    return out;
  }
};

std::optional<std::size_t> decimal(std::string_view text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(std::strtoull(std::string(text).c_str(), nullptr, 10));
}

bool contains_token(const std::optional<std::string>& value, std::string_view token) {
  return value && lower_case(*value).find(token) != std::string::npos;
}

// Proxy-Connection, Proxy-Authorization and the like end at the proxy.
bool addressed_to_proxy(std::string_view header_line) { return lower_case(header_line.substr(0, 6)) == "proxy-"; }

// One answer read from the server: every byte to relay, the decoded body.
struct Answer {
  std::string raw;
  std::string body;
  int status = 0;
  bool complete = false;    // read to its end as framed
  bool close_after = false; // the server ends the connection after it
};

// Reads the answer to a request of `method` (interim 1xx answers are relayed
// too). Stops early, `complete` false, when the stream ends.
Answer read_answer(Stream& up, std::string_view method) {
  Answer a;
  while (true) {
    std::optional<std::string> head_text = up.head();
    if (!head_text) {
      a.raw += up.take(up.buffer.size());
      return a;
    }
    a.raw += *head_text;
    std::optional<MessageHead> head = parse_head(*head_text);
    if (!head || !head->start_line.starts_with("HTTP/") || head->start_line.size() < 12) return a;
    a.status = std::atoi(head->start_line.substr(9, 3).c_str());
    if (a.status >= 100 && a.status < 200 && a.status != 101) continue;
    a.close_after = contains_token(head->header("connection"), "close") || head->start_line.starts_with("HTTP/1.0");
    if (method == "HEAD" || a.status == 204 || a.status == 304 || a.status == 101) {
      a.complete = true;
      return a;
    }
    if (contains_token(head->header("transfer-encoding"), "chunked")) {
      while (true) {
        std::optional<std::string> size_line = up.line();
        if (!size_line) return a;
        a.raw += *size_line;
        std::size_t size = std::strtoull(size_line->c_str(), nullptr, 16);
        if (size == 0) break;
        std::optional<std::string> data = up.exactly(size + 2);
        if (!data) return a;
        a.raw += *data;
        a.body.append(*data, 0, size);
      }
      while (true) {  // trailers up to the empty line
        std::optional<std::string> trailer = up.line();
        if (!trailer) return a;
        a.raw += *trailer;
        if (*trailer == "\r\n") break;
      }
      a.complete = true;
      return a;
    }
    if (std::optional<std::string> length = head->header("content-length")) {
      std::optional<std::size_t> n = decimal(*length);
      if (!n) return a;
      std::optional<std::string> data = up.exactly(*n);
      if (!data) {
        a.body = up.take(up.buffer.size());
        a.raw += a.body;
        return a;
      }
      a.raw += *data;
      a.body = std::move(*data);
      a.complete = true;
      return a;
    }
    // Neither: the body runs to the end of the connection.
    while (up.fill()) {
    }
    a.body = up.take(up.buffer.size());
    a.raw += a.body;
    a.close_after = true;
    a.complete = up.end == Stream::End::kEof;
    return a;
  }
}

std::string answer_failure(Stream::End end, bool any_byte) {
  switch (end) {
    case Stream::End::kWatchGone:
      return "the plugin stopped waiting for the answer";
    case Stream::End::kStop:
      return "tracing stopped";
    default:
      return any_byte ? "the server ended the connection inside the answer"
                      : "the server closed the connection without answering";
  }
}

}  // namespace

std::unique_ptr<TraceProxy> TraceProxy::start(Settings settings) {
  std::unique_ptr<TraceProxy> proxy(new TraceProxy(settings));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    complain(std::string("--trace: cannot make a pipe: ") + std::strerror(errno));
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
    complain(std::string("--trace: cannot listen on the loopback address: ") + std::strerror(errno));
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
    std::lock_guard lock(mu_);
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
      complain(std::string("--trace: the proxy in ") + name + " is not used while tracing");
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
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, client] { serve(client); });
  }
}

void TraceProxy::write_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "search-plugin: trace: " + line + "\n";
  std::lock_guard lock(mu_);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void TraceProxy::serve(int client) {
  Stream in(client, wake_read_);
  int upstream = -1;
  std::string upstream_authority;
  std::optional<Stream> up;
  const std::string bad_request = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  while (true) {
    std::optional<std::string> head_text = in.head();
    if (!head_text) break;
    std::optional<MessageHead> head = parse_head(*head_text);
    std::string_view start = head ? std::string_view(head->start_line) : std::string_view();
    std::size_t first_space = start.find(' '), last_space = start.rfind(' ');
    if (!head || first_space == std::string_view::npos || last_space == first_space) {
      send_all(client, bad_request);
      break;
    }
    TracedExchange exchange;
    exchange.request = request_.load();
    exchange.method = std::string(start.substr(0, first_space));
    exchange.url = std::string(start.substr(first_space + 1, last_space - first_space - 1));
    exchange.authorizations = head->all("authorization");

    if (exchange.method == "CONNECT") {
      tunnel(client, in.buffer, exchange);
      break;
    }

    std::optional<ProxyTarget> target = parse_proxy_target(exchange.url);
    std::optional<std::size_t> length = decimal(head->header("content-length").value_or("0"));
    if (!target || !length || head->header("transfer-encoding")) {
      // The plugin sends absolute http URLs and bodies of known length only.
      exchange.failure = "not relayed: the proxy takes absolute http URLs with a Content-Length body only";
      write_lines({exchange_line(exchange)});
      send_all(client, bad_request);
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

    Clock::time_point began = Clock::now();
    Answer answer;
    for (int attempt = 0; attempt < 2; ++attempt) {
      bool reused = up && upstream_authority == target->authority;
      if (!reused) {
        close_fd(upstream);
        std::string why;
        upstream = connect_to(*target, why);
        if (upstream < 0) {
          up.reset();
          exchange.failure = "cannot connect to " + target->authority + ": " + why;
          break;
        }
        upstream_authority = target->authority;
        up.emplace(upstream, wake_read_, client);
      }
      answer = send_all(upstream, forwarded) ? read_answer(*up, exchange.method) : Answer{};
      // A kept connection the server had closed: sent anew once, as a direct
      // client does.
      if (reused && answer.raw.empty() && up->end != Stream::End::kStop && up->end != Stream::End::kWatchGone) {
        up.reset();
        upstream_authority.clear();
        continue;
      }
      if (!answer.complete) exchange.failure = answer_failure(up->end, !answer.raw.empty());
      break;
    }
    exchange.milliseconds = milliseconds_since(began);
    exchange.status = answer.status;
    exchange.received = answer.body.size();
    if (up && up->end == Stream::End::kStop) break;

    std::vector<std::string> lines = {exchange_line(exchange)};
    if (settings_.bodies) {
      lines.push_back("  sent: " + shown_body(*body, settings_.body_limit));
      if (!answer.raw.empty()) {
        lines.push_back("  received: " +
                        shown_body(without_credentials(answer.body, exchange.authorizations), settings_.body_limit));
      }
    }
    write_lines(lines);

    if (!answer.raw.empty() && !send_all(client, answer.raw)) break;
    if (!answer.complete || answer.close_after || contains_token(head->header("connection"), "close")) break;
  }
  close_fd(upstream);
  ::close(client);
}

void TraceProxy::tunnel(int client, std::string& early, TracedExchange& exchange) {
  std::optional<ProxyTarget> target = parse_connect_target(exchange.url);
  std::string why = "not a host:port";
  int upstream = target ? connect_to(*target, why) : -1;
  if (upstream < 0) {
    exchange.failure = "cannot connect: " + why;
    write_lines({exchange_line(exchange)});
    send_all(client, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  write_lines({"request " + std::to_string(exchange.request) + ": CONNECT " + exchange.url +
               ": https, so only the tunnel can be seen (no methods, paths, statuses or bodies)"});
  Clock::time_point began = Clock::now();
  std::size_t sent = early.size(), received = 0;
  bool open = send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n") && send_all(upstream, early);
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
      open = send_all(fds[1 - side].fd, std::string_view(chunk, static_cast<std::size_t>(n)));
    }
  }
  char took[48];
  std::snprintf(took, sizeof took, "%.3f s", milliseconds_since(began) / 1000);
  write_lines({"tunnel to " + exchange.url + " closed: " + std::to_string(sent) + " B sent, " +
               std::to_string(received) + " B received, open " + took});
  ::close(upstream);
}

}  // namespace msp::tools
