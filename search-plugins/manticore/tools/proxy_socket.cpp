#include "proxy_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace msp::tools {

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

bool send_all(int fd, std::string_view data, int wake) {
  while (!data.empty()) {
    pollfd fds[2] = {{fd, POLLOUT, 0}, {wake, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || (fds[1].revents & POLLIN) != 0) return false;
    if ((fds[0].revents & (POLLERR | POLLHUP)) != 0) return false;
    if ((fds[0].revents & POLLOUT) == 0) continue;
    ssize_t sent = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool quiet(int fd) {
  pollfd p{fd, POLLIN | POLLRDHUP, 0};
  int n = 0;
  do {
    n = ::poll(&p, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool Stream::fill() {
  if (before_wait && !before_wait()) {
    end = End::kWatchGone;
    return false;
  }
  while (true) {
    pollfd fds[3] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}, {watch, POLLRDHUP, 0}};
    int n = ::poll(fds, watch >= 0 ? 3 : 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      end = End::kError;
      return false;
    }
    // The watched peer first: a plugin that gave up before the proxy was told
    // to stop is what the exchange's line must say.
    if (watch >= 0 && (fds[2].revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      end = End::kWatchGone;
      return false;
    }
    if ((fds[1].revents & POLLIN) != 0) {
      end = End::kStop;
      return false;
    }
    if (fds[0].revents == 0) continue;
    char chunk[65536];
    ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      end = got == 0 ? End::kEof : End::kError;
      return false;
    }
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
  }
}

std::optional<std::string> Stream::head() {
  std::size_t searched = 0;
  while (true) {
    std::size_t at = buffer.find("\r\n\r\n", searched > 3 ? searched - 3 : 0);
    if (at != std::string::npos) return take(at + 4);
    searched = buffer.size();
    if (searched > kMaxHead || !fill()) return std::nullopt;
  }
}

std::optional<std::string> Stream::line() {
  while (true) {
    if (std::size_t at = buffer.find("\r\n"); at != std::string::npos) return take(at + 2);
    if (buffer.size() > kMaxHead || !fill()) return std::nullopt;
  }
}

std::optional<std::string> Stream::exactly(std::size_t n) {
  while (buffer.size() < n) {
    if (!fill()) return std::nullopt;
  }
  return take(n);
}

std::string Stream::some(std::size_t n) {
  if (buffer.empty() && !fill()) return {};
  return take(std::min(n, buffer.size()));
}

std::string Stream::take(std::size_t n) {
  std::string out = buffer.substr(0, n);
  buffer.erase(0, n);
  return out;
}

}  // namespace msp::tools
