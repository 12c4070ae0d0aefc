// Helpers of the transport tests: making clients under a controlled proxy
// environment, and short time limits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "json/document.h"
#include "json/value.h"
#include "transport/client.h"

namespace msp::transport {

// Limits short enough for stalls to end quickly, long enough for loopback answers.
inline Limits short_limits() {
  Limits limits;
  limits.head = std::chrono::milliseconds(400);
  limits.body = std::chrono::milliseconds(400);
  return limits;
}

// Sets the given environment variables (nullopt: unset) and restores the old
// values at destruction.
class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

struct ClientOptions {
  std::optional<std::string> username;
  std::optional<std::string> password;
  std::optional<std::string> bearer_token;
  std::optional<std::string> ca_file;
  bool error_detail = false;
  Limits limits = short_limits();
  // Proxy variables in force during create(); every other proxy variable is unset.
  std::map<std::string, std::optional<std::string>> env;

  ClientOptions& with_user(std::optional<std::string> name, std::optional<std::string> secret) {
    username = std::move(name);
    password = std::move(secret);
    return *this;
  }
  ClientOptions& with_token(std::string token) {
    bearer_token = std::move(token);
    return *this;
  }
  ClientOptions& with_ca_file(std::string path) {
    ca_file = std::move(path);
    return *this;
  }
  ClientOptions& with_detail(bool on = true) {
    error_detail = on;
    return *this;
  }
  ClientOptions& with_limits(Limits value) {
    limits = value;
    return *this;
  }
  ClientOptions& with_env(const std::string& name, std::optional<std::string> value) {
    env[name] = std::move(value);
    return *this;
  }
};

// The empty object, the body of requests whose body does not matter.
inline json::Value empty_object() {
  static const json::Document kDoc = [] {
    json::Document doc;
    doc.set_root(doc.object({}));
    return doc;
  }();
  return kDoc.root();
}

// The client for `base_url`, or creation's failure.
Result<std::unique_ptr<ManticoreClient>> try_make_client(const std::string& base_url, ClientOptions options = {});
// A client for `base_url`; fails the test when creation fails.
std::unique_ptr<ManticoreClient> make_client(const std::string& base_url, ClientOptions options = {});

// A loopback port with nothing listening on it (bound, then closed).
std::uint16_t closed_port();

}  // namespace msp::transport
