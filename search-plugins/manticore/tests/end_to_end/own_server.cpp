/*
 * Gives tests a private server and impressions documents whose content follows from id and version
 * alone. A test writes documents for a version, then rebuilds the same values to check what it
 * reads back. sql_count asks the server directly, bypassing the plugin, so the two counts can be
 * compared.
 */
#include "end_to_end/own_server.h"

#include "json/reader.h"

namespace msp::e2e::own {

// Only keyword, source and rank change with the version. Id 1001 in version 2 gets kind "reel"
// (1001 % 3 is 2), resource "r-0" and rank 2001. Ranks of different versions never overlap, as id
// % 1000 stays below 1000.
Value impression(std::uint64_t id, std::uint64_t version) {
  static const char* const kKinds[] = {"post", "story", "reel"};
  return object({
      {"uuid", text("u-" + std::to_string(id))},
      {"resource_id", text("r-" + std::to_string(id % 7))},
      {"keyword", text("kw-" + std::to_string(version))},
      {"source", text("v" + std::to_string(version))},
      {"account_id", text("a-" + std::to_string(id % 3))},
      {"kind", text(kKinds[id % 3])},
      {"rank", Value(version * 1000 + id % 1000)},
      {"tg_chat_id", Value(-static_cast<std::int64_t>(1'000'000'000'000 + id))},
      {"created_at", Value(1'700'000'000 + id)},
  });
}

Value impression_document(std::uint64_t id, std::uint64_t version) {
  return document(std::to_string(id), impression(id, version));
}

Value impression_documents(std::uint64_t first, std::uint64_t last, std::uint64_t version) {
  std::vector<Value> out;
  for (std::uint64_t id = first; id <= last; ++id) out.push_back(impression_document(id, version));
  return array(out);
}

std::string sending_error(const msp::testing::ManticoreServer& server, std::string_view path) {
  return "error sending request for url (" + server.url() + std::string(path) + ")";
}

// Expects an array whose first element holds one data row with a "count(*)" column. Any other
// shape gives nullopt without recording a failure.
std::optional<std::uint64_t> sql_count(const msp::testing::ManticoreServer& server, std::string_view table) {
  const msp::testing::HttpAnswer answer = server.sql("SELECT COUNT(*) FROM " + std::string(table));
  if (answer.status != 200) return std::nullopt;
  auto parsed = json::parse(answer.body);
  if (!parsed || !parsed->root().is_array() || parsed->root().as_array().empty()) return std::nullopt;
  const Value rows = at(parsed->root().as_array().front(), {"data"});
  if (!rows.is_array() || rows.as_array().size() != 1) return std::nullopt;
  const Value n = at(rows.as_array().front(), {"count(*)"});
  if (!n.is_unsigned()) return std::nullopt;
  return n.as_unsigned();
}

void OwnServer::SetUp() {
  MSP_NEED_MANTICORE();
  ASSERT_TRUE(server_.start());
  plugin_ = std::make_unique<Plugin>(server_.plugin_config());
  // Needed for every test, because each one starts its own server.
  ASSERT_EQ(plugin_->ok(request("ensure_schema", kTable)), object({{"ok", true}}));
}

}  // namespace msp::e2e::own
