// What the end-to-end tests share: the program's one real server, a plugin
// handle of the loaded library pointed at it, request builders and readers
// of responses.
//
// Every request goes through search_plugin_execute of the library loaded with
// dlopen, as a host sends it; every response is parsed with the project's
// JSON reader. Expected results are computed from the documents a test wrote.
//
// The values a test builds, and the responses it reads, live in a document of
// the calling thread (`values()`): the main thread's is dropped when each test
// ends, whatever its fixture, and a thread's own goes with the thread, so no
// test keeps a value in static storage.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "boundary/search_plugin.h"
#include "catalog/catalog.h"
#include "json/document.h"
#include "json/value.h"
#include "support/manticore_server.h"

namespace msp::json {
// Failure messages show JSON values as compact JSON text.
void PrintTo(const Value& value, std::ostream* out);
}  // namespace msp::json

namespace msp::e2e {

using json::Member;
using json::Value;

// The document this thread's test values live in.
json::Document& values();

// The server of this test program: started by the first test that needs it,
// stopped at exit. The outcome of that start is kept for the later tests.
msp::testing::ManticoreServer& shared_server();
::testing::AssertionResult shared_server_ready();

// One handle of the loaded library.
class Plugin {
 public:
  explicit Plugin(const std::string& config);
  ~Plugin();
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;

  // The whole response envelope, parsed into values() (null, with a test
  // failure, when it does not parse).
  Value envelope(const Value& request) const;
  // `data` of an "ok" envelope; a test failure (and null) for an error.
  Value ok(const Value& request) const;
  // `error` of an "error" envelope; a test failure (and "") for an ok.
  std::string error(const Value& request) const;

 private:
  SearchPluginHandle* handle_ = nullptr;
};

// Tests against the shared server: skipped without a server binary; each
// test gets a fresh handle, and the first one makes every table.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { plugin_.reset(); }
  const Plugin& plugin() const { return *plugin_; }
  // Truncates the table and checks that it is empty.
  void empty(std::string_view dataset) const;

  std::unique_ptr<Plugin> plugin_;
};

// --- Building requests.

// A string holding a copy of bytes.
Value text(std::string_view bytes);
Value object(const std::vector<Member>& members);
Value array(const std::vector<Value>& items);
Value strings(const std::vector<std::string>& items);
// {"operation":..,"dataset":..} plus the members given.
Value request(std::string_view operation, std::string_view dataset, std::vector<Member> members = {});

// A JSON integer of the kind the reader gives back: unsigned when not negative.
Value integer(std::int64_t value);

Value condition(std::string_view field, std::string_view op, Value value);
Value all_of(const std::vector<Value>& clauses);
Value any_of(const std::vector<Value>& clauses);
Value negation(Value clause);
Value match(const std::vector<std::string>& fields, std::string_view query);
Value match_all();

// A sort key.
Value by(std::string_view field, bool descending = false);

// --- Reading responses.

// The member at a path of keys; null when any step is missing.
Value at(const Value& value, std::initializer_list<std::string_view> path);
// The ids of a hits result's "documents", in order.
std::vector<std::string> ids_of(const Value& result);
// A JSON integer as unsigned (a test failure and 0 for anything else).
std::uint64_t unsigned_of(const Value& value);

// --- Documents.

// {"id":id,"source":source}
Value document(std::string_view id, Value source);
// Upserts the documents in requests of a few hundred; checks every answer.
void upsert_all(const Plugin& plugin, std::string_view dataset, const std::vector<Value>& documents);
// "count" of the documents matching the filter (none: every document).
std::uint64_t count(const Plugin& plugin, std::string_view dataset, const std::optional<Value>& filter = std::nullopt);

// What the server holds for a column nobody wrote (and after null).
Value unset_value(catalog::FieldType type);

// Manticore's document id for an id text, computed here from the documented
// rules (decimal, UUID, else FNV-1a with bit 63 cleared).
std::uint64_t manticore_id(std::string_view text);

// Decimal texts of the numbers first..last.
std::vector<std::string> decimal_range(std::uint64_t first, std::uint64_t last);

}  // namespace msp::e2e
