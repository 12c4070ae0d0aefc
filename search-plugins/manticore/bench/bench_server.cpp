#include "bench_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace msp::bench {

namespace {

double clock_seconds(clockid_t clock) {
  timespec ts{};
  if (clock_gettime(clock, &ts) != 0) return 0.0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Content-Length of a request head (header names are case-insensitive).
std::size_t content_length(std::string_view head) {
  static constexpr std::string_view kName = "content-length:";
  std::size_t pos = 0;
  while ((pos = head.find("\r\n", pos)) != std::string_view::npos) {
    pos += 2;
    if (head.size() - pos < kName.size()) break;
    bool match = true;
    for (std::size_t i = 0; i < kName.size() && match; ++i) {
      char ch = head[pos + i];
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
      match = ch == kName[i];
    }
    if (!match) continue;
    std::size_t i = pos + kName.size();
    while (i < head.size() && head[i] == ' ') ++i;
    std::size_t n = 0;
    while (i < head.size() && head[i] >= '0' && head[i] <= '9') n = n * 10 + static_cast<std::size_t>(head[i++] - '0');
    return n;
  }
  return 0;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Sends `data` in pieces of pace.chunk_bytes, piece i at
// start + pace.seconds * i / (pieces - 1).
bool send_paced(int fd, const std::string& data, const Pace& pace) {
  const std::size_t pieces = (data.size() + pace.chunk_bytes - 1) / pace.chunk_bytes;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  const std::int64_t start_ns = static_cast<std::int64_t>(start.tv_sec) * 1'000'000'000 + start.tv_nsec;
  const double total_ns = pace.seconds * 1e9;
  for (std::size_t i = 0; i < pieces; ++i) {
    if (i > 0) {
      const std::int64_t at =
          start_ns + static_cast<std::int64_t>(total_ns * static_cast<double>(i) / static_cast<double>(pieces - 1));
      const timespec deadline{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
      }
    }
    const std::size_t from = i * pace.chunk_bytes;
    if (!send_all(fd, data.data() + from, std::min(pace.chunk_bytes, data.size() - from))) return false;
  }
  return true;
}

// Reads until buf[0, have) holds one whole request: its head ends at
// head_end, its body at need. False when the peer closed or failed.
bool read_request(int fd, std::string& buf, std::size_t& have, std::size_t& head_end, std::size_t& need) {
  head_end = std::string_view::npos;
  while (true) {
    if (head_end == std::string_view::npos) {
      const std::string_view seen(buf.data(), have);
      const std::size_t at = seen.find("\r\n\r\n");
      if (at != std::string_view::npos) {
        head_end = at + 4;
        need = head_end + content_length(seen.substr(0, head_end));
        if (buf.size() < need) buf.resize(need);
      }
    }
    if (head_end != std::string_view::npos && have >= need) return true;
    if (have == buf.size()) buf.resize(buf.size() * 2);
    const ssize_t n = ::recv(fd, buf.data() + have, buf.size() - have, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    have += static_cast<std::size_t>(n);
  }
}

}  // namespace

BenchServer::BenchServer(std::string answer_body, Pace pace)
    : BenchServer(std::vector<std::string>{std::move(answer_body)}, pace) {}

BenchServer::BenchServer(const std::vector<std::string>& answer_bodies, Pace pace)
    : pace_(pace), body_size_(answer_bodies.at(0).size()) {
  for (const std::string& body : answer_bodies) {
    std::string response =
        "HTTP/1.1 200 OK\r\nServer: bench\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: ";
    response += std::to_string(body.size());
    response += "\r\n\r\n";
    response += body;
    responses_.push_back(std::move(response));
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    std::perror("bench server");
    std::abort();
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

BenchServer::~BenchServer() {
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<Connection*> all;
  {
    std::lock_guard<std::mutex> lock(mu_);
    all.swap(connections_);
    for (Connection* c : all) ::shutdown(c->fd, SHUT_RDWR);
  }
  for (Connection* c : all) {
    c->thread.join();
    ::close(c->fd);
    delete c;
  }
}

std::string BenchServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

double BenchServer::cpu_seconds() {
  std::lock_guard<std::mutex> lock(mu_);
  double total = 0.0;
  for (Connection* c : connections_) {
    total += c->done || !c->clock_valid ? c->final_cpu : clock_seconds(c->clock);
  }
  return total;
}

std::string BenchServer::first_body() {
  std::lock_guard<std::mutex> lock(mu_);
  return first_body_;
}

void BenchServer::accept_loop() {
  while (!stopping_.load()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;  // shut down
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* c = new Connection;
    c->fd = fd;
    std::lock_guard<std::mutex> lock(mu_);
    connections_.push_back(c);
    c->thread = std::thread([this, c] { serve(c); });
  }
}

void BenchServer::serve(Connection* c) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    c->clock_valid = pthread_getcpuclockid(pthread_self(), &c->clock) == 0;
  }
  std::string buf(64 * 1024, '\0');
  std::size_t have = 0;
  std::size_t head_end = 0;
  std::size_t need = 0;
  while (read_request(c->fd, buf, have, head_end, need)) {
    if (!have_first_body_.load(std::memory_order_acquire)) {
      std::lock_guard<std::mutex> lock(mu_);
      if (!have_first_body_.load(std::memory_order_relaxed)) {
        first_body_.assign(buf.data() + head_end, need - head_end);
        have_first_body_.store(true, std::memory_order_release);
      }
    }
    const std::string& response =
        responses_[next_answer_.fetch_add(1, std::memory_order_relaxed) % responses_.size()];
    const bool sent = pace_.chunk_bytes > 0 && pace_.chunk_bytes < response.size()
                          ? send_paced(c->fd, response, pace_)
                          : send_all(c->fd, response.data(), response.size());
    if (!sent) break;
    requests_.fetch_add(1, std::memory_order_relaxed);
    // Keep what arrived beyond this request.
    std::memmove(buf.data(), buf.data() + need, have - need);
    have -= need;
  }
  std::lock_guard<std::mutex> lock(mu_);
  c->final_cpu = c->clock_valid ? clock_seconds(c->clock) : 0.0;
  c->done = true;
}

}  // namespace msp::bench
