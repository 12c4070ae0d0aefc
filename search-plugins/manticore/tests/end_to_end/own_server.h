// What the fault, load and authentication tests share: each test runs a
// server of its own (it kills, restarts or locks it), the "impressions"
// documents they write, and readers of the server's own SQL answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/harness.h"
#include "support/manticore_server.h"

namespace msp::e2e::own {

inline constexpr const char* kTable = "impressions";

// The impressions document of id `id` in version `version`: every column
// written, each a simple function of both, so a read can be checked whole.
Value impression(std::uint64_t id, std::uint64_t version = 0);
// {"id":<decimal>,"source":impression(id, version)}
Value impression_document(std::uint64_t id, std::uint64_t version = 0);
// The documents of ids first..last.
Value impression_documents(std::uint64_t first, std::uint64_t last, std::uint64_t version = 0);

// "error sending request for url (<server url><path>)"
std::string sending_error(const msp::testing::ManticoreServer& server, std::string_view path);

// SELECT COUNT(*) through the server's own SQL endpoint; nullopt when the
// server gives no count (not running, no table).
std::optional<std::uint64_t> sql_count(const msp::testing::ManticoreServer& server, std::string_view table);

// A test with a server of its own, started with the impressions table made
// through a handle of the plugin.
class OwnServer : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { plugin_.reset(); }
  const Plugin& plugin() const { return *plugin_; }

  msp::testing::ManticoreServer server_;
  std::unique_ptr<Plugin> plugin_;
};

}  // namespace msp::e2e::own
