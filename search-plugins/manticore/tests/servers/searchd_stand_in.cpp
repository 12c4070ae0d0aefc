// searchd-stand-in: a program started like Manticore's searchd
// (`--config FILE --nodetach`) that binds its listeners the way searchd does,
// with SO_REUSEPORT, so that a second one started on a port the first holds
// comes up without an error and the kernel splits connections between them.
// The tests use it to show that whatever starts a server makes sure the
// ports are its own alone, without needing a real server binary.
//
// Of the configuration it reads `listen = 127.0.0.1:PORT[:PROTOCOL]`,
// `pid_file`, `log` and `data_dir`. It writes its process id to the pid file
// and "accepting connections" to the log once it listens, and answers every
// HTTP request on any listener with 200 and {"stand_in":"<data_dir>"}, so a
// client can tell which instance answered. Ends on SIGTERM or SIGINT
// (status 0), or with status 1 when a listener cannot be bound.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Config {
  std::vector<int> ports;
  std::string pid_file, log, data_dir;
};

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool read_config(const char* path, Config& config) {
  std::ifstream in(path);
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
    if (key == "listen") {
      // 127.0.0.1:PORT[:PROTOCOL]
      const std::size_t colon = value.find(':');
      if (colon != std::string::npos) config.ports.push_back(std::atoi(value.c_str() + colon + 1));
    } else if (key == "pid_file") {
      config.pid_file = value;
    } else if (key == "log") {
      config.log = value;
    } else if (key == "data_dir") {
      config.data_dir = value;
    }
  }
  return true;
}

int listen_on(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    std::fprintf(stderr, "searchd-stand-in: cannot listen on 127.0.0.1:%d: %s\n", port, std::strerror(errno));
    return -1;
  }
  return fd;
}

// Reads one request head (and drops any body) with a short limit, then answers.
void answer(int fd, const std::string& body) {
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 2000) <= 0) return;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
}

}  // namespace

int main(int argc, char** argv) {
  const char* config_path = nullptr;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0) config_path = argv[i + 1];
  }
  Config config;
  if (config_path == nullptr || !read_config(config_path, config) || config.ports.empty()) {
    std::fprintf(stderr, "searchd-stand-in: usage: searchd-stand-in --config FILE [--nodetach] (FILE with listen lines)\n");
    return 2;
  }
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  const int signals = ::signalfd(-1, &stop, SFD_CLOEXEC);

  std::vector<pollfd> watched{{signals, POLLIN, 0}};
  for (const int port : config.ports) {
    const int fd = listen_on(port);
    if (fd < 0) return 1;
    watched.push_back({fd, POLLIN, 0});
  }
  if (!config.pid_file.empty()) std::ofstream(config.pid_file) << ::getpid() << "\n";
  if (!config.log.empty()) std::ofstream(config.log, std::ios::app) << "searchd-stand-in: accepting connections\n";
  std::string escaped;
  for (const char c : config.data_dir) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  const std::string body = "{\"stand_in\":\"" + escaped + "\"}";

  while (true) {
    if (::poll(watched.data(), watched.size(), -1) < 0 && errno != EINTR) return 1;
    if (watched[0].revents != 0) break;
    for (std::size_t i = 1; i < watched.size(); ++i) {
      if ((watched[i].revents & POLLIN) == 0) continue;
      const int client = ::accept4(watched[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client, body);
      ::close(client);
    }
  }
  if (!config.pid_file.empty()) ::unlink(config.pid_file.c_str());
  return 0;
}
