#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace msp::testing {

namespace {

enum class Wait { kReady, kStop, kTimeout };

// Waits for `events` on `fd` (or only for the time-out when fd is -1), or for
// the server to stop. A negative time-out waits without limit.
Wait wait_fd(int fd, short events, int wake, int timeout_ms) {
  pollfd fds[2] = {{wake, POLLIN, 0}, {fd, events, 0}};
  const nfds_t count = fd >= 0 ? 2 : 1;
  while (true) {
    const int n = ::poll(fds, count, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Wait::kStop;
    if (n == 0) return Wait::kTimeout;
    if (fds[0].revents != 0) return Wait::kStop;
    return Wait::kReady;
  }
}

// Reads more bytes into `buffer`; false at end of stream, on error or stop.
bool fill(int fd, int wake, std::string& buffer) {
  char chunk[65536];
  while (true) {
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n > 0) {
      buffer.append(chunk, static_cast<std::size_t>(n));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (wait_fd(fd, POLLIN, wake, -1) != Wait::kReady) return false;
  }
}

bool send_all(int fd, int wake, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_fd(fd, POLLOUT, wake, -1) != Wait::kReady) return false;
      continue;
    }
    return false;
  }
  return true;
}

// Reads and discards until the peer closes or the server stops.
void drain_until_closed(int fd, int wake) {
  std::string sink;
  while (fill(fd, wake, sink)) sink.clear();
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Makes sure `buffer` holds at least `size` bytes.
bool fill_to(int fd, int wake, std::string& buffer, std::size_t size) {
  while (buffer.size() < size) {
    if (!fill(fd, wake, buffer)) return false;
  }
  return true;
}

// Finds "\r\n" at or after `from`, reading more as needed.
std::optional<std::size_t> find_line_end(int fd, int wake, std::string& buffer, std::size_t from) {
  while (true) {
    const std::size_t end = buffer.find("\r\n", from);
    if (end != std::string::npos) return end;
    if (!fill(fd, wake, buffer)) return std::nullopt;
  }
}

// Decodes a chunked body starting at `pos`; returns the position after it.
std::optional<std::size_t> read_chunked(int fd, int wake, std::string& buffer, std::size_t pos,
                                        std::string& body) {
  while (true) {
    const std::optional<std::size_t> line_end = find_line_end(fd, wake, buffer, pos);
    if (!line_end) return std::nullopt;
    const std::size_t size = std::strtoull(buffer.c_str() + pos, nullptr, 16);
    pos = *line_end + 2;
    if (size == 0) {
      // Trailer lines up to the empty one.
      while (true) {
        const std::optional<std::size_t> end = find_line_end(fd, wake, buffer, pos);
        if (!end) return std::nullopt;
        const bool empty = *end == pos;
        pos = *end + 2;
        if (empty) return pos;
      }
    }
    if (!fill_to(fd, wake, buffer, pos + size + 2)) return std::nullopt;
    body.append(buffer, pos, size);
    pos += size + 2;
  }
}

std::optional<RecordedRequest> read_request(int fd, int wake, std::string& buffer) {
  std::size_t head_end;
  while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
    if (!fill(fd, wake, buffer)) return std::nullopt;
  }
  RecordedRequest request;
  const std::string_view head(buffer.data(), head_end);
  std::size_t line_start = 0;
  bool first = true;
  while (line_start <= head.size()) {
    std::size_t line_end = head.find("\r\n", line_start);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view line = head.substr(line_start, line_end - line_start);
    if (first) {
      const std::size_t a = line.find(' ');
      const std::size_t b = line.find(' ', a == std::string_view::npos ? a : a + 1);
      request.method = std::string(line.substr(0, a));
      if (a != std::string_view::npos) request.target = std::string(line.substr(a + 1, b - a - 1));
      first = false;
    } else if (const std::size_t colon = line.find(':'); colon != std::string_view::npos) {
      request.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
    }
    line_start = line_end + 2;
  }

  std::size_t pos = head_end + 4;
  if (request.header("expect") && lower(*request.header("expect")) == "100-continue" && buffer.size() == pos) {
    if (!send_all(fd, wake, "HTTP/1.1 100 Continue\r\n\r\n")) return std::nullopt;
  }
  if (const auto te = request.header("transfer-encoding"); te && lower(*te).find("chunked") != std::string::npos) {
    const std::optional<std::size_t> end = read_chunked(fd, wake, buffer, pos, request.body);
    if (!end) return std::nullopt;
    pos = *end;
  } else if (const auto cl = request.header("content-length")) {
    const std::size_t size = std::strtoull(cl->c_str(), nullptr, 10);
    if (!fill_to(fd, wake, buffer, pos + size)) return std::nullopt;
    request.body.assign(buffer, pos, size);
    pos += size;
  }
  buffer.erase(0, pos);
  return request;
}

std::string_view status_text(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 500: return "Internal Server Error";
    default: return "Whatever";
  }
}

}  // namespace

// --- RecordedRequest

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::all(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [key, value] : headers) {
    if (key == name) out.push_back(value);
  }
  return out;
}

// --- Reply

std::string manticore_head(int status, std::size_t content_length) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  head += "Server: 29.2.2 fe8f84c8b@260821\r\n";
  head += "Content-Type: application/json; charset=UTF-8\r\n";
  head += "Content-Length: " + std::to_string(content_length) + "\r\n\r\n";
  return head;
}

Reply Reply::manticore(int status, std::string_view body) {
  return raw(manticore_head(status, body.size()) + std::string(body));
}

Reply Reply::raw(std::string bytes, After after) {
  Reply reply;
  reply.pieces.push_back(Piece{std::chrono::milliseconds(0), std::move(bytes)});
  reply.after = after;
  return reply;
}

Reply Reply::stall() { return raw("", After::kStall); }

Reply Reply::redirect(int status, std::string_view location) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + std::string(status_text(status)) + "\r\n";
  head += "Location: " + std::string(location) + "\r\n";
  head += "Content-Length: 0\r\n\r\n";
  return raw(std::move(head));
}

Reply Reply::recorded(std::string_view file) {
  return recorded_at(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + std::string(file));
}

Reply Reply::recorded_at(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  constexpr std::string_view kMarker = "### RESPONSE:\n";
  const std::size_t start = all.find(kMarker);
  if (!in || start == std::string::npos) throw std::runtime_error("no recorded answer in " + path);
  const std::size_t answer_start = start + kMarker.size();
  // Some recordings keep the head's lines with a bare line feed; the server
  // sent CRLF, which is what goes on the wire again. The body stays as is.
  std::size_t head_end = all.find("\r\n\r\n", answer_start);
  std::size_t separator = 4;
  if (const std::size_t bare = all.find("\n\n", answer_start);
      bare != std::string::npos && (head_end == std::string::npos || bare < head_end)) {
    head_end = bare;
    separator = 2;
  }
  if (head_end == std::string::npos) throw std::runtime_error("no recorded answer in " + path);
  std::string head;
  for (std::size_t pos = answer_start; pos < head_end;) {
    std::size_t eol = all.find('\n', pos);
    if (eol == std::string::npos || eol > head_end) eol = head_end;
    std::size_t line_end = eol;
    if (line_end > pos && all[line_end - 1] == '\r') --line_end;
    head.append(all, pos, line_end - pos).append("\r\n");
    pos = eol + 1;
  }
  head += "\r\n";
  const std::size_t body_start = head_end + separator;
  std::size_t length = all.size() - body_start;
  if (const std::size_t at = lower(head).find("content-length:"); at != std::string::npos) {
    length = std::min<std::size_t>(length, std::strtoull(head.c_str() + at + 15, nullptr, 10));
  }
  return raw(head + all.substr(body_start, length));
}

Reply& Reply::then_send(std::chrono::milliseconds wait, std::string bytes) {
  pieces.push_back(Piece{wait, std::move(bytes)});
  return *this;
}

Reply& Reply::then(After what) {
  after = what;
  return *this;
}

// --- LoopbackServer

LoopbackServer::LoopbackServer() : LoopbackServer(Handler{}) {}

LoopbackServer::LoopbackServer(Handler handler) : LoopbackServer(std::move(handler), 0) {}

LoopbackServer::LoopbackServer(Handler handler, std::uint16_t port) : handler_(std::move(handler)) {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("loopback server: pipe");
  wake_read_ = wake[0];
  wake_write_ = wake[1];

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw std::runtime_error("loopback server: socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (port != 0) {
    const int on = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("loopback server: bind");
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop();
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string LoopbackServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void LoopbackServer::enqueue(Reply reply) {
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(reply));
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::size_t LoopbackServer::connections_accepted() const {
  std::lock_guard lock(mu_);
  return accepted_;
}

std::size_t LoopbackServer::connections_open() const {
  std::lock_guard lock(mu_);
  return open_;
}

bool LoopbackServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

bool LoopbackServer::wait_for_open_connections(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return open_ == count; });
}

bool LoopbackServer::send_unasked(std::size_t connection, std::string_view bytes, bool close_after) {
  int fd = -1;
  {
    // A duplicate stays valid even if the connection's thread closes its own
    // descriptor meanwhile; sending needs no lock.
    std::lock_guard lock(mu_);
    const auto it = open_fds_.find(connection);
    if (it == open_fds_.end()) return false;
    fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return false;
  bool ok = send_all(fd, wake_read_, bytes);
  if (ok && close_after) ok = ::shutdown(fd, SHUT_WR) == 0;
  // Done once the client has acknowledged every byte (and the end): then they
  // are in its socket, and its next look at the connection sees them.
  for (int waited_ms = 0; ok; ++waited_ms) {
    int unacknowledged = 0;
    if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) ok = false;
    if (!ok || unacknowledged == 0) break;
    ok = waited_ms < 5000 && wait_fd(-1, 0, wake_read_, 1) == Wait::kTimeout;
  }
  ::close(fd);
  return ok;
}

void LoopbackServer::stop() {
  {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    stopped_ = true;
  }
  const char byte = 'x';
  [[maybe_unused]] const ssize_t n = ::write(wake_write_, &byte, 1);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mu_);
    threads.swap(connection_threads_);
  }
  for (std::thread& t : threads) t.join();
}

void LoopbackServer::accept_loop() {
  while (wait_fd(listen_fd_, POLLIN, wake_read_, -1) == Wait::kReady) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mu_);
    const std::size_t index = ++accepted_;
    ++open_;
    open_fds_.emplace(index, fd);
    connection_threads_.emplace_back([this, fd, index] { serve(fd, index); });
    changed_.notify_all();
  }
}

Reply LoopbackServer::answer(const RecordedRequest& request) {
  if (handler_) return handler_(request);
  std::lock_guard lock(mu_);
  if (queue_.empty()) return Reply::manticore(500, R"({"error":"loopback server: no reply queued"})");
  Reply reply = std::move(queue_.front());
  queue_.pop_front();
  return reply;
}

void LoopbackServer::serve(int fd, std::size_t index) {
  std::string buffer;
  bool reset = false;
  while (std::optional<RecordedRequest> request = read_request(fd, wake_read_, buffer)) {
    request->connection = index;
    {
      std::lock_guard lock(mu_);
      requests_.push_back(*request);
      changed_.notify_all();
    }
    const Reply reply = answer(*request);
    bool sent = true;
    for (const Reply::Piece& piece : reply.pieces) {
      if (piece.wait.count() > 0 &&
          wait_fd(-1, 0, wake_read_, static_cast<int>(piece.wait.count())) != Wait::kTimeout) {
        sent = false;
        break;
      }
      if (!send_all(fd, wake_read_, piece.bytes)) {
        sent = false;
        break;
      }
    }
    if (!sent || reply.after == Reply::After::kClose) break;
    if (reply.after == Reply::After::kReset) {
      reset = true;
      break;
    }
    if (reply.after == Reply::After::kStall) {
      drain_until_closed(fd, wake_read_);
      break;
    }
  }
  if (reset) {
    const linger abort_on_close{1, 0};  // close with RST instead of FIN
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close);
  }
  {
    // Out of the map before it closes, so send_unasked never sees a closed number.
    std::lock_guard lock(mu_);
    open_fds_.erase(index);
  }
  ::close(fd);
  std::lock_guard lock(mu_);
  --open_;
  changed_.notify_all();
}

}  // namespace msp::testing
