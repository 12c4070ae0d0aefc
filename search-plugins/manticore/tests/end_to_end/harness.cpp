#include "end_to_end/harness.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <utility>

#include "boundary/loaded_plugin.h"
#include "catalog/catalog.h"
#include "json/reader.h"
#include "json/writer.h"

namespace msp::json {
void PrintTo(const Value& value, std::ostream* out) { *out << to_string(value); }
}  // namespace msp::json

namespace msp::e2e {

using boundary::testing::plugin;

// --- The shared server.

msp::testing::ManticoreServer& shared_server() {
  static msp::testing::ManticoreServer server;
  return server;
}

::testing::AssertionResult shared_server_ready() {
  static const ::testing::AssertionResult started = shared_server().start();
  return started;
}

// --- The handle.

Plugin::Plugin(const std::string& config) : handle_(plugin().init(config.c_str())) {
  EXPECT_NE(handle_, nullptr) << "search_plugin_init refused " << config;
}

Plugin::~Plugin() { plugin().drop(handle_); }

Value Plugin::envelope(const Value& request) const {
  const std::string text = json::to_string(request);
  const std::string response = plugin().run(handle_, text.c_str());
  auto parsed = json::parse(response);
  if (!parsed) {
    ADD_FAILURE() << "response does not parse (" << parsed.error().message << "): " << response.substr(0, 500);
    return Value();
  }
  const Value root = parsed->root();
  values().keep(std::move(*parsed));
  return root;
}

Value Plugin::ok(const Value& request) const {
  Value response = envelope(request);
  const Value* status = response.find("status");
  if (status == nullptr || !status->is_string() || status->as_string() != "ok") {
    ADD_FAILURE() << "request " << json::to_string(request).substr(0, 300) << "\nanswered "
                  << json::to_string(response).substr(0, 500);
    return Value();
  }
  const Value* data = response.find("data");
  return data != nullptr ? *data : Value();
}

std::string Plugin::error(const Value& request) const {
  Value response = envelope(request);
  const Value* status = response.find("status");
  const Value* error = response.find("error");
  if (status == nullptr || !status->is_string() || status->as_string() != "error" || error == nullptr ||
      !error->is_string()) {
    ADD_FAILURE() << "request " << json::to_string(request).substr(0, 300) << "\ndid not fail: "
                  << json::to_string(response).substr(0, 500);
    return "";
  }
  return std::string(error->as_string());
}

void EndToEnd::SetUp() {
  MSP_NEED_MANTICORE();
  ASSERT_TRUE(shared_server_ready());
  plugin_ = std::make_unique<Plugin>(shared_server().plugin_config());
  static bool schema_ready = false;
  if (!schema_ready) {
    ASSERT_EQ(plugin_->ok(request("ensure_schema", "all")), object({{"ok", true}}));
    schema_ready = true;
  }
}

void EndToEnd::empty(std::string_view dataset) const {
  plugin().ok(request("truncate", dataset));
  ASSERT_EQ(count(plugin(), dataset), 0u) << dataset;
}

// --- Where the values live.

namespace {

thread_local json::Document this_threads_values;

// Drops the values of the test that just ended, after its fixture is gone.
class DropValuesAfterEachTest : public ::testing::EmptyTestEventListener {
  void OnTestEnd(const ::testing::TestInfo&) override { this_threads_values = json::Document(); }
};

[[maybe_unused]] const bool kDropsValues = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DropValuesAfterEachTest);
  return true;
}();

}  // namespace

json::Document& values() { return this_threads_values; }

// --- Building requests.

Value text(std::string_view bytes) { return values().string(bytes); }

Value object(const std::vector<Member>& members) { return values().object(members); }

Value array(const std::vector<Value>& items) { return values().array(items); }

Value strings(const std::vector<std::string>& items) {
  std::vector<Value> out;
  for (const std::string& item : items) out.push_back(text(item));
  return array(out);
}

Value request(std::string_view operation, std::string_view dataset, std::vector<Member> members) {
  members.push_back(Member{"operation", text(operation)});
  members.push_back(Member{"dataset", text(dataset)});
  return object(members);
}

Value integer(std::int64_t value) {
  return value < 0 ? Value(value) : Value(static_cast<std::uint64_t>(value));
}

Value condition(std::string_view field, std::string_view op, Value value) {
  return object({{"kind", "condition"}, {"field", text(field)}, {"op", text(op)}, {"value", value}});
}

Value all_of(const std::vector<Value>& clauses) { return object({{"kind", "and"}, {"clauses", array(clauses)}}); }

Value any_of(const std::vector<Value>& clauses) { return object({{"kind", "or"}, {"clauses", array(clauses)}}); }

Value negation(Value clause) { return object({{"kind", "not"}, {"clause", clause}}); }

Value match(const std::vector<std::string>& fields, std::string_view query) {
  return object({{"kind", "match"}, {"fields", strings(fields)}, {"query", text(query)}});
}

Value match_all() { return object({{"kind", "match_all"}}); }

Value by(std::string_view field, bool descending) { return object({{"field", text(field)}, {"descending", descending}}); }

// --- Reading responses.

Value at(const Value& value, std::initializer_list<std::string_view> path) {
  const Value* current = &value;
  for (std::string_view key : path) {
    current = current->find(key);
    if (current == nullptr) return Value();
  }
  return *current;
}

std::vector<std::string> ids_of(const Value& result) {
  std::vector<std::string> out;
  const Value documents = at(result, {"documents"});
  if (!documents.is_array()) {
    ADD_FAILURE() << "no documents in " << json::to_string(result).substr(0, 300);
    return out;
  }
  for (const Value& d : documents.as_array()) {
    const Value* id = d.find("id");
    out.emplace_back(id != nullptr && id->is_string() ? id->as_string() : "<no id>");
  }
  return out;
}

std::uint64_t unsigned_of(const Value& value) {
  if (value.is_unsigned()) return value.as_unsigned();
  ADD_FAILURE() << "not an unsigned integer: " << json::to_string(value);
  return 0;
}

// --- Documents.

Value document(std::string_view id, Value source) { return object({{"id", text(id)}, {"source", source}}); }

void upsert_all(const Plugin& plugin, std::string_view dataset, const std::vector<Value>& documents) {
  constexpr std::size_t kBatch = 500;
  for (std::size_t start = 0; start < documents.size(); start += kBatch) {
    const std::size_t end = std::min(documents.size(), start + kBatch);
    const Value batch = values().array(std::span<const Value>(documents).subspan(start, end - start));
    const Value answer = plugin.ok(request("upsert", dataset, {{"documents", batch}}));
    ASSERT_EQ(at(answer, {"replaced"}), Value(static_cast<std::uint64_t>(end - start)));
  }
}

std::uint64_t count(const Plugin& plugin, std::string_view dataset, const std::optional<Value>& filter) {
  std::vector<Member> query;
  if (filter) query.push_back(Member{"filter", *filter});
  const Value data = plugin.ok(request("count", dataset, {{"query", object(query)}}));
  return data.is_null() ? 0 : unsigned_of(at(data, {"count"}));  // a failed request is reported already
}

// What the server holds for a column nobody wrote.
Value unset_value(catalog::FieldType type) {
  switch (type) {
    case catalog::FieldType::STRING:
    case catalog::FieldType::TEXT: return Value("");
    case catalog::FieldType::INTEGER:
    case catalog::FieldType::BIGINT:
    case catalog::FieldType::TIMESTAMP: return Value(0);
    case catalog::FieldType::FLOAT: return Value(0.0);
    case catalog::FieldType::BOOL: return Value(false);
    case catalog::FieldType::JSON: return Value();
    case catalog::FieldType::MULTI64: return array({});
    case catalog::FieldType::kCount: break;
  }
  return Value();
}

std::uint64_t manticore_id(std::string_view text) {
  std::string_view digits = text.starts_with('+') ? text.substr(1) : text;
  if (!digits.empty() && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    std::uint64_t value = 0;
    bool fits = true;
    for (char c : digits) {
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (value > (~0ULL - digit) / 10) {
        fits = false;
        break;
      }
      value = value * 10 + digit;
    }
    if (fits) return value;
  }
  std::string hex;
  for (char c : text) {
    if (c != '-') hex += c;
  }
  const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  if (hex.size() == 32 && std::all_of(hex.begin(), hex.end(), is_hex)) {
    return std::stoull(hex.substr(16), nullptr, 16) & ~(1ULL << 63);
  }
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash & ~(1ULL << 63);
}

std::vector<std::string> decimal_range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::string> out;
  for (std::uint64_t i = first; i <= last; ++i) out.push_back(std::to_string(i));
  return out;
}

}  // namespace msp::e2e
