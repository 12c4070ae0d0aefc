// Helpers for operation tests that talk SQL to the loopback server:
// replaying a recorded real answer, reading the statements that went out, and
// a port on which nothing listens.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "support/loopback_server.h"
#include "transport/client.h"

namespace msp::testing {

inline std::string read_answer_file(std::string_view file) {
  std::ifstream in(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + std::string(file), std::ios::binary);
  EXPECT_TRUE(in.good()) << file;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The recorded answer as the server sent it: status line and headers
// verbatim, then the body cut to its Content-Length (the recording adds a line
// feed after it).
inline Reply recorded_reply(std::string_view file) {
  const std::string all = read_answer_file(file);
  const std::string marker = "### RESPONSE:\n";
  const std::size_t start = all.find(marker);
  const std::size_t head_end = all.find("\r\n\r\n", start);
  const std::size_t length_at = all.find("Content-Length: ", start);
  if (start == std::string::npos || head_end == std::string::npos || length_at == std::string::npos) {
    ADD_FAILURE() << "not a recorded answer: " << file;
    return Reply::manticore(500, R"({"error":"bad recording"})");
  }
  const std::size_t length = std::stoul(all.substr(length_at + 16));
  return Reply::raw(all.substr(start + marker.size(), head_end + 4 - start - marker.size()) +
                    all.substr(head_end + 4, length));
}

// The recorded form body of the request ("### BODY: query=...").
inline std::string recorded_form_body(std::string_view file) {
  const std::string all = read_answer_file(file);
  const std::string marker = "### BODY: ";
  const std::size_t start = all.find(marker);
  if (start == std::string::npos) return {};
  const std::size_t end = all.find('\n', start);
  return all.substr(start + marker.size(), end - start - marker.size());
}

// The statement of a form body "query=..." with %XX decoded.
inline std::string decode_sql_form(std::string_view body) {
  EXPECT_TRUE(body.starts_with("query=")) << body;
  body.remove_prefix(std::min<std::size_t>(6, body.size()));
  auto hex = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  std::string statement;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '%' && i + 2 < body.size()) {
      statement += static_cast<char>(hex(body[i + 1]) * 16 + hex(body[i + 2]));
      i += 2;
    } else {
      statement += body[i];
    }
  }
  return statement;
}

// Every statement the server received, in order; each request must be a POST
// of a form to the raw SQL endpoint.
inline std::vector<std::string> sql_statements(const LoopbackServer& server) {
  std::vector<std::string> statements;
  for (const RecordedRequest& request : server.requests()) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/sql?mode=raw");
    EXPECT_EQ(request.header("content-type"), "application/x-www-form-urlencoded");
    statements.push_back(decode_sql_form(request.body));
  }
  return statements;
}

inline std::unique_ptr<transport::ManticoreClient> client_for(const std::string& url) {
  auto client = transport::ManticoreClient::create(transport::ClientConfig{url, std::nullopt, std::nullopt});
  EXPECT_TRUE(client.has_value()) << (client ? "" : client.error().message);
  return client ? std::move(*client) : nullptr;
}

// A loopback port that refuses connections: bound, never listening, held for
// the object's lifetime so no other socket can take it.
class RefusedPort {
 public:
  RefusedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size), 0);
    port_ = ntohs(address.sin_port);
  }
  ~RefusedPort() { ::close(fd_); }
  RefusedPort(const RefusedPort&) = delete;
  RefusedPort& operator=(const RefusedPort&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace msp::testing
