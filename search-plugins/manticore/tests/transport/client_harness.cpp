#include "transport/client_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace msp::transport {

namespace {

constexpr const char* kProxyVariables[] = {"HTTP_PROXY", "http_proxy",  "HTTPS_PROXY", "https_proxy",   "ALL_PROXY",
                                           "all_proxy",  "NO_PROXY",    "no_proxy",    "REQUEST_METHOD"};

}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
  for (const auto& [name, value] : values) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

Result<std::unique_ptr<ManticoreClient>> try_make_client(const std::string& base_url, ClientOptions options) {
  std::map<std::string, std::optional<std::string>> env;
  for (const char* name : kProxyVariables) env[name] = std::nullopt;
  for (auto& [name, value] : options.env) env[name] = value;
  ScopedEnv scoped(env);
  ClientConfig config{base_url, std::move(options.username), std::move(options.password)};
  config.bearer_token = std::move(options.bearer_token);
  config.ca_file = std::move(options.ca_file);
  config.error_detail = options.error_detail;
  return ManticoreClient::create(std::move(config), options.limits);
}

std::unique_ptr<ManticoreClient> make_client(const std::string& base_url, ClientOptions options) {
  Result<std::unique_ptr<ManticoreClient>> client = try_make_client(base_url, std::move(options));
  EXPECT_TRUE(client.has_value()) << client.error().message;
  return client ? std::move(*client) : nullptr;
}

std::uint16_t closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace msp::transport
