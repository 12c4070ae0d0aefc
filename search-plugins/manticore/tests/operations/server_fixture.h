// A loopback server with a client pointed at it, for handler tests, and the
// replies recorded from a real Manticore server (tests/data/manticore-answers).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/handler.h"
#include "request/decode.h"
#include "request/types.h"
#include "support/loopback_server.h"
#include "transport/client.h"

namespace msp::testing {

// The recorded answer's bytes exactly as the server sent them (status line,
// headers, body), without the file's closing line feed.
inline Reply recorded_reply(const std::string& file) {
  std::ifstream in(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string all = text.str();
  const std::string marker = "### RESPONSE:\n";
  const std::size_t at = all.find(marker);
  EXPECT_NE(at, std::string::npos) << file;
  if (at == std::string::npos) return Reply::manticore(500, R"({"error":"missing recording"})");
  std::string bytes = all.substr(at + marker.size());
  if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
  return Reply::raw(std::move(bytes));
}

// The data of a handler's outcome as compact text, whichever form it has.
inline std::string data_text(const operations::Data& data) {
  return data.value() != nullptr ? json::to_string(*data.value()) : std::string(data.text()->view());
}

// The same read back into a document of its own, whichever form it has.
inline json::Document data_value(const operations::Data& data) {
  auto parsed = json::parse(data_text(data));
  EXPECT_TRUE(parsed.has_value()) << data_text(data);
  return parsed ? std::move(*parsed) : json::Document();
}

inline request::PluginRequest decode(std::string_view text) {
  auto decoded = request::decode_request(text);
  EXPECT_TRUE(decoded.has_value()) << text << ": " << (decoded ? "" : decoded.error().message);
  return decoded ? std::move(*decoded) : request::PluginRequest{};
}

// `cluster`: the replication cluster the client's configuration names.
class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : ServerTest(nullptr) {}
  explicit ServerTest(LoopbackServer::Handler handler, std::optional<std::string> cluster = std::nullopt)
      : server_(handler ? std::make_unique<LoopbackServer>(std::move(handler)) : std::make_unique<LoopbackServer>()) {
    transport::ClientConfig config{server_->url(), std::nullopt, std::nullopt};
    config.cluster = std::move(cluster);
    auto client = transport::ManticoreClient::create(std::move(config),
                                                     {std::chrono::seconds(5), std::chrono::seconds(5)});
    EXPECT_TRUE(client.has_value());
    if (client) client_ = std::move(*client);
  }

  LoopbackServer& server() { return *server_; }
  const transport::ManticoreClient& client() { return *client_; }
  std::vector<RecordedRequest> sent() { return server_->requests(); }

 private:
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<transport::ManticoreClient> client_;
};

}  // namespace msp::testing
