// "ensure_schema" and "schema_status" against the loopback server, with
// answers shaped like (or copied from) a real Manticore server's.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "catalog/schema.h"
#include "json/reader.h"
#include "json/writer.h"
#include "operations/recorded_sql.h"
#include "operations/schema_ops.h"

namespace msp::operations {
namespace {

using msp::testing::LoopbackServer;
using msp::testing::recorded_form_body;
using msp::testing::recorded_reply;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using msp::testing::sql_statements;
using Statements = std::vector<std::string>;

// Compared as exact text with what is sent, so column order, type words and spacing all count.
// After id it names nine columns, the nine that the tests below expect to be added when a describe
// answer lists nothing.
constexpr std::string_view kCreateImpressions =
    "CREATE TABLE IF NOT EXISTS impressions (id BIGINT, uuid STRING, resource_id STRING, keyword STRING, "
    "source STRING, account_id STRING, kind STRING, rank INTEGER, tg_chat_id BIGINT, created_at TIMESTAMP)";
// Serves two purposes: the success answer to CREATE and ALTER, and, because it has no "data"
// member, a describe answer that lists no columns.
constexpr std::string_view kOkAnswer = R"([{"total":0,"error":"","warning":""}])";

// A describe answer in the raw SQL endpoint's shape listing `columns` (after id)
// under `key`.
std::string describe_answer(const std::vector<std::string_view>& columns, std::string_view key = "Field") {
  // The id row is written whatever `columns` holds, so describe_answer({}) still has one row.
  std::string rows = "{\"" + std::string(key) + "\":\"id\",\"Type\":\"bigint\",\"Properties\":\"\"}";
  for (std::string_view column : columns) {
    rows += ",{\"" + std::string(key) + "\":\"" + std::string(column) + "\",\"Type\":\"string\",\"Properties\":\"\"}";
  }
  // Only the row keys follow `key`; the "columns" header keeps "Field". The total adds one for the
  // id row, so two names in `columns` give "total":3. Each listed column has type "string", even
  // rank, so the cases that expect no ALTER also show that types are not compared.
  return R"([{"columns":[{"Field":{"type":"string"}},{"Type":{"type":"string"}},{"Properties":{"type":"string"}}],)"
         R"("data":[)" + rows + R"(],"total":)" + std::to_string(columns.size() + 1) +
         R"(,"error":"","warning":""}])";
}

// The lookup is dereferenced unchecked, so `dataset` must be a name the catalog knows. The names
// that come back leave out id.
std::vector<std::string_view> columns_of(std::string_view dataset) {
  return catalog::column_names(**catalog::find_dataset(dataset));
}

// Builds the expected ALTER statements in the order of `columns`, with the type word taken from
// the catalog: {"rank"} for impressions gives "ALTER TABLE impressions ADD COLUMN rank INTEGER".
// Both the table and its columns must exist in the catalog.
Statements add_columns(std::string_view table, const std::vector<std::string_view>& columns) {
  Statements statements;
  const catalog::DatasetSpec& entry = **catalog::find_dataset(table);
  for (std::string_view column : columns) {
    statements.push_back("ALTER TABLE " + std::string(table) + " ADD COLUMN " + std::string(column) + " " +
                         std::string(catalog::type_word(catalog::field_type(entry, column))));
  }
  return statements;
}

// The whole expected exchange for one table: create, describe, then one ALTER per missing column.
// The comparison is ordered, so `added` has to be given in catalog column order, not in the order
// of the describe answer.
Statements impressions_with_adds(const std::vector<std::string_view>& added) {
  Statements expected = {std::string(kCreateImpressions), "DESCRIBE impressions"};
  for (std::string& add : add_columns("impressions", added)) expected.push_back(std::move(add));
  return expected;
}

// Folds success and failure into one string, so a single EXPECT_EQ checks either and a mismatch
// prints the server's message. The "error: " prefix keeps a failure from looking like JSON.
std::string text_of(const Result<json::Document>& result) {
  return result ? json::to_string(result->root()) : "error: " + result.error().message;
}

TEST(EnsureSchema, RealAnswersTwiceAddNothing) {
  LoopbackServer server;
  // Replies are queued in the order the statements arrive: create and describe for the first call,
  // then the same pair for the second.
  server.enqueue(recorded_reply("02-create-impressions.txt"));
  server.enqueue(recorded_reply("05-describe-impressions.txt"));
  server.enqueue(recorded_reply("02-create-impressions.txt"));
  server.enqueue(recorded_reply("05-describe-impressions.txt"));
  auto client = msp::testing::client_for(server.url());

  EXPECT_EQ(text_of(ensure_schema(*client, "impressions")), R"({"ok":true})");
  EXPECT_EQ(text_of(ensure_schema(*client, "impressions")), R"({"ok":true})");

  // The second call must send the same two statements again and no ALTER; nothing is remembered
  // from the first call.
  const Statements once = {std::string(kCreateImpressions), "DESCRIBE impressions"};
  Statements twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(sql_statements(server), twice);
  // The bytes on the wire are the recorded request bodies.
  const std::vector<RecordedRequest> requests = server.requests();
  // An ASSERT, because the lines after it index into `requests`.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].body, recorded_form_body("02-create-impressions.txt"));
  EXPECT_EQ(requests[1].body, recorded_form_body("05-describe-impressions.txt"));
}

TEST(EnsureSchema, AddsWhatTheDescribeAnswerDoesNotList) {
  const std::vector<std::string_view> all = columns_of("impressions");
  struct Case {
    std::string name;
    std::string describe;
    std::vector<std::string_view> added;
  };
  // The cases fix how a listing is read. Names match without regard to case but as a whole, so
  // "rank_x" does not stand for rank. Either "Field" or "field" may hold the name, even mixed
  // within one answer, but a "Field" that is present wins: with {"Field":5,"field":"uuid"} uuid
  // counts as missing. Rows count only inside a "data" array; any other shape lists nothing, and
  // all nine columns are added.
  const Case cases[] = {
      {"upper-case names", describe_answer({"UUID", "RESOURCE_ID", "Keyword", "SOURCE", "Account_Id", "KIND", "RANK",
                                            "TG_CHAT_ID", "CREATED_AT"}),
       {}},
      {"lower-case key", describe_answer(all, "field"), {}},
      {"object form", R"({"data":[{"Field":"uuid"},{"Field":"resource_id"},{"Field":"keyword"},{"Field":"source"},)"
                      R"({"Field":"account_id"},{"Field":"kind"},{"Field":"rank"},{"Field":"tg_chat_id"},)"
                      R"({"field":"created_at"}]})",
       {}},
      // Extra table columns and columns of another type are left alone.
      {"some missing", describe_answer({"kind", "extra", "uuid", "created_at", "rank_x"}),
       {"resource_id", "keyword", "source", "account_id", "rank", "tg_chat_id"}},
      {"Field not a string", R"({"data":[{"Field":5,"field":"uuid"},{"Field":"resource_id"},{"Field":"keyword"},)"
                             R"({"Field":"source"},{"Field":"account_id"},{"Field":"kind"},{"Field":"rank"},)"
                             R"({"Field":"tg_chat_id"},{"Field":"created_at"}]})",
       {"uuid"}},
      {"empty data", describe_answer({}), all},
      {"bare array", "[]", all},
      {"array of rows", R"([{"Field":"uuid"}])", all},
      {"array of arrays", R"([[{"Field":"uuid"}]])", all},
      {"result set without data", std::string(kOkAnswer), all},
      {"object without data", R"({"total":0})", all},
      {"data null", R"({"data":null})", all},
      {"data object", R"({"data":{"Field":"uuid"}})", all},
      {"scalar", "17", all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, kOkAnswer));
    server.enqueue(Reply::manticore(200, c.describe));
    // One ALTER answer for each column expected to be added, after the create and describe
    // answers. An ALTER too many would find no queued reply.
    for (std::size_t i = 0; i < c.added.size(); ++i) server.enqueue(recorded_reply("12-alter-add-column.txt"));
    auto client = msp::testing::client_for(server.url());
    EXPECT_EQ(text_of(ensure_schema(*client, "impressions")), R"({"ok":true})");
    // Comparing the full list catches a missing, an extra and a misplaced ALTER alike.
    EXPECT_EQ(sql_statements(server), impressions_with_adds(c.added));
  }
}

TEST(EnsureSchema, NoDataAddsNineColumnsInColumnOrder) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, kOkAnswer));
  server.enqueue(Reply::manticore(200, R"({"total":0})"));
  for (int i = 0; i < 9; ++i) server.enqueue(Reply::manticore(200, kOkAnswer));
  auto client = msp::testing::client_for(server.url());
  ASSERT_EQ(text_of(ensure_schema(*client, "impressions")), R"({"ok":true})");
  const Statements statements = sql_statements(server);
  // Create, describe and nine ALTERs make 11. The ALTERs start at index 2, so rank, the seventh
  // column, is at 2 + 6 = 8.
  ASSERT_EQ(statements.size(), 11u);
  // Written out literally, because add_columns takes its type words from the catalog and would
  // repeat a wrong one there.
  EXPECT_EQ(statements[2], "ALTER TABLE impressions ADD COLUMN uuid STRING");
  EXPECT_EQ(statements[8], "ALTER TABLE impressions ADD COLUMN rank INTEGER");
  EXPECT_EQ(statements[9], "ALTER TABLE impressions ADD COLUMN tg_chat_id BIGINT");
  EXPECT_EQ(statements[10], "ALTER TABLE impressions ADD COLUMN created_at TIMESTAMP");
}

// Answers every statement like a server on which every table exists with all
// of its catalog columns, except `failing`, which it refuses.
LoopbackServer::Handler complete_server(std::string failing) {
  // `failing` is captured by value since the handler is called after complete_server has returned.
  // It is compared with the whole decoded statement, so it must be the exact SQL text.
  return [failing](const RecordedRequest& request) {
    const std::string statement = msp::testing::decode_sql_form(request.body);
    if (statement == failing) return Reply::manticore(500, R"({"error":"refused"})");
    if (statement.starts_with("DESCRIBE ")) {
      // "DESCRIBE " is nine characters, so substr(9) leaves the table name: "DESCRIBE tg_contents"
      // gives "tg_contents".
      return Reply::manticore(200, describe_answer(columns_of(statement.substr(9))));
    }
    return Reply::manticore(200, kOkAnswer);
  };
}

// Lists create and describe for each dataset in catalog order, up to and including the statement
// at which a run ends. With `with_describe` false the list ends at the CREATE of `last_dataset`,
// with true at its DESCRIBE. A name that matches no dataset gives the statements of the whole
// catalog.
Statements all_until(std::string_view last_dataset, bool with_describe) {
  Statements expected;
  for (const catalog::DatasetSpec& entry : catalog::all_datasets()) {
    expected.push_back(catalog::create_table_statement(entry));
    if (entry.name == last_dataset && !with_describe) break;
    expected.push_back(catalog::describe_statement(entry));
    if (entry.name == last_dataset) break;
  }
  return expected;
}

TEST(EnsureSchema, AllInCatalogOrder) {
  for (std::string_view selector : {"all", "*", ""}) {
    LoopbackServer server(complete_server(""));
    auto client = msp::testing::client_for(server.url());
    EXPECT_EQ(text_of(ensure_schema(*client, selector)), R"({"ok":true})");
    const Statements statements = sql_statements(server);
    EXPECT_EQ(statements, all_until("", true)) << selector;
    // Sixteen datasets with a create and a describe each; the server lists every catalog column,
    // so no ALTER is added.
    ASSERT_EQ(statements.size(), 32u);
    EXPECT_TRUE(statements[0].starts_with("CREATE TABLE IF NOT EXISTS resources (id BIGINT, uuid STRING"));
    EXPECT_TRUE(statements[0].ends_with(" min_word_len='1'"));
  }
}

TEST(EnsureSchema, StopsAtTheFirstFailingStatement) {
  // The message is built from the HTTP status, its reason phrase and the body as the server sent
  // it.
  const std::string refused = R"(Manticore HTTP 500 Internal Server Error: {"error":"refused"})";
  struct Case {
    std::string failing;
    Statements expected;
  };
  const std::string create_resources = catalog::create_table_statement(**catalog::find_dataset("resources"));
  const std::string create_login = catalog::create_table_statement(**catalog::find_dataset("login_audits"));
  // Refusals at the first statement, at a later CREATE and at two DESCRIBEs. Each expected list
  // ends with the refused statement itself, since it was sent before the refusal came back.
  const Case cases[] = {
      {create_resources, {create_resources}},
      {create_login, all_until("login_audits", false)},
      {"DESCRIBE tg_contents", all_until("tg_contents", true)},
      {"DESCRIBE kw_watch_hits", all_until("kw_watch_hits", true)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    LoopbackServer server(complete_server(c.failing));
    auto client = msp::testing::client_for(server.url());
    EXPECT_EQ(text_of(ensure_schema(*client, "all")), "error: " + refused);
    EXPECT_EQ(sql_statements(server), c.expected);
  }
}

TEST(EnsureSchema, AddColumnFailureEndsTheOperation) {
  // The real server's answer to adding a column that is already there.
  LoopbackServer server;
  server.enqueue(recorded_reply("02-create-impressions.txt"));
  // Seven columns are missing here and uuid comes first, so its refusal must keep the other six
  // ALTERs from being sent.
  server.enqueue(Reply::manticore(200, describe_answer({"resource_id", "keyword"})));
  server.enqueue(recorded_reply("14-alter-add-existing-column-uuid.txt"));
  auto client = msp::testing::client_for(server.url());
  EXPECT_EQ(text_of(ensure_schema(*client, "impressions")),
            R"(error: Manticore HTTP 500 Internal Server Error: {"error":"table impressions: 'uuid' attribute already in schema"})");
  EXPECT_EQ(sql_statements(server), impressions_with_adds({"uuid"}));
}

TEST(EnsureSchema, DescribeFailureEndsTheOperation) {
  LoopbackServer server;
  server.enqueue(Reply::manticore(200, kOkAnswer));
  server.enqueue(Reply::manticore(500, R"({"error":"no such table 'impressions'"})"));
  auto client = msp::testing::client_for(server.url());
  EXPECT_EQ(text_of(ensure_schema(*client, "impressions")),
            R"(error: Manticore HTTP 500 Internal Server Error: {"error":"no such table 'impressions'"})");
  // A failed describe must not be read as a table without columns: that would send nine ALTERs, as
  // a 200 answer without "data" does.
  EXPECT_EQ(sql_statements(server).size(), 2u);
}

TEST(SchemaOperations, UnknownSelectorsSendNothing) {
  // Selectors match exactly: no case folding, no trimming of spaces, and "**" is not taken for
  // "*".
  for (std::string_view selector : {"nope", "ALL", "All", " impressions", "impressions ", "Impressions", "**"}) {
    LoopbackServer server(complete_server(""));
    auto client = msp::testing::client_for(server.url());
    const std::string expected = "error: unknown search dataset: " + std::string(selector);
    EXPECT_EQ(text_of(ensure_schema(*client, selector)), expected);
    EXPECT_EQ(text_of(schema_status(*client, selector)), expected);
    // The server would have answered any catalog statement, so an empty request list shows that
    // the selector is checked before anything is sent.
    EXPECT_TRUE(server.requests().empty()) << selector;
  }
}

TEST(SchemaStatus, DescriptionIsTheResultSetData) {
  // Keys sorted, as the description is written.
  const std::string rows = R"([{"Field":"id","Properties":"","Type":"bigint"},{"Field":"uuid","Properties":"","Type":"string"}])";
  struct Case {
    std::string answer;
    std::string entry;
  };
  // "data" is handed on whatever its type, null and strings included; only when it is absent does
  // the description become []. Of an array answer the first element alone is looked at:
  // [{"data":[1]},{"data":[2]}] gives [1], while [1,{"data":[1]}] gives []. "exists" is true
  // throughout, since it follows from the describe succeeding and not from its content.
  const Case cases[] = {
      {R"([{"columns":[],"data":)" + rows + R"(,"total":2,"error":"","warning":""}])",
       R"({"description":)" + rows + R"(,"exists":true})"},
      {R"([{"data":[1]},{"data":[2]}])", R"({"description":[1],"exists":true})"},
      {R"({"data":)" + rows + "}", R"({"description":)" + rows + R"(,"exists":true})"},
      {R"({"data":null})", R"({"description":null,"exists":true})"},
      {R"({"data":"x","total":1})", R"({"description":"x","exists":true})"},
      {R"([{"data":{"a":1}}])", R"({"description":{"a":1},"exists":true})"},
      {R"({"total":0})", R"({"description":[],"exists":true})"},
      {std::string(kOkAnswer), R"({"description":[],"exists":true})"},
      {"[]", R"({"description":[],"exists":true})"},
      {R"([1,{"data":[1]}])", R"({"description":[],"exists":true})"},
      {R"("text")", R"({"description":[],"exists":true})"},
      {"null", R"({"description":[],"exists":true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    LoopbackServer server;
    server.enqueue(Reply::manticore(200, c.answer));
    auto client = msp::testing::client_for(server.url());
    EXPECT_EQ(text_of(schema_status(*client, "impressions")), R"({"impressions":)" + c.entry + "}");
    EXPECT_EQ(sql_statements(server), Statements{"DESCRIBE impressions"});
  }
}

TEST(SchemaStatus, RealDescribeAnswer) {
  LoopbackServer server;
  server.enqueue(recorded_reply("05-describe-impressions.txt"));
  auto client = msp::testing::client_for(server.url());
  auto status = schema_status(*client, "impressions");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  const json::Value* entry = status->root().find("impressions");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry->find("exists"), json::Value(true));
  const json::Value* description = entry->find("description");
  ASSERT_NE(description, nullptr);
  ASSERT_TRUE(description->is_array());
  // The id row plus nine columns. The id shifts the others by one, so rank is at index 7.
  ASSERT_EQ(description->as_array().size(), 10u);
  // The type is the server's own word, "uint" for a column created as INTEGER; it is not
  // translated back.
  EXPECT_EQ(json::to_string(description->as_array()[7]), R"({"Field":"rank","Properties":"","Type":"uint"})");
  EXPECT_EQ(server.requests()[0].body, recorded_form_body("05-describe-impressions.txt"));
}

TEST(SchemaStatus, FailuresBecomeEntriesAndTheNextDatasetIsDescribed) {
  // Every table but two exists; those answer like the real server for a missing table.
  LoopbackServer server([](const RecordedRequest& request) {
    const std::string statement = msp::testing::decode_sql_form(request.body);
    // The recorded message names no_such_table, not resources. The expected entry below keeps that
    // name, because the server's text is passed on unchanged under the key of the dataset asked
    // about.
    if (statement == "DESCRIBE resources") return recorded_reply("15-describe-missing-table.txt");
    if (statement == "DESCRIBE exposures") return Reply::manticore(401, R"({"error":"denied"})");
    return Reply::manticore(200, describe_answer({}));
  });
  auto client = msp::testing::client_for(server.url());
  auto status = schema_status(*client, "all");
  // The call as a whole succeeds although two describes fail; their errors appear only inside
  // their own entries.
  ASSERT_TRUE(status.has_value()) << status.error().message;
  const json::Value& entries = status->root();
  ASSERT_TRUE(entries.is_object());
  EXPECT_EQ(entries.as_object().size(), 16u);
  EXPECT_EQ(json::to_string(*entries.find("resources")),
            R"({"error":"Manticore HTTP 500 Internal Server Error: {\"error\":\"no such table 'no_such_table'\"}","exists":false})");
  EXPECT_EQ(json::to_string(*entries.find("exposures")),
            R"({"error":"Manticore HTTP 401 Unauthorized: {\"error\":\"denied\"}","exists":false})");
  EXPECT_EQ(json::to_string(*entries.find("impressions")),
            R"({"description":[{"Field":"id","Properties":"","Type":"bigint"}],"exists":true})");
  // The describes go out in catalog order, one per dataset, and neither failure cuts the list
  // short.
  Statements describes;
  for (const catalog::DatasetSpec& entry : catalog::all_datasets()) describes.push_back(catalog::describe_statement(entry));
  EXPECT_EQ(sql_statements(server), describes);
}

TEST(SchemaStatus, UnreachableServerGivesSixteenErrorEntries) {
  // Stands for an address that refuses connections, so the failure comes from the transport and
  // there is no HTTP status in the message.
  msp::testing::RefusedPort port;
  auto client = msp::testing::client_for(port.url());
  auto status = schema_status(*client, "all");
  ASSERT_TRUE(status.has_value()) << status.error().message;
  ASSERT_TRUE(status->root().is_object());
  const json::ObjectView entries = status->root().as_object();
  ASSERT_EQ(entries.size(), 16u);
  // The x delimiter is needed because the text itself contains )", which would end a plain raw
  // string early.
  const std::string entry =
      R"x({"error":"error sending request for url ()x" + port.url() + R"x(/sql?mode=raw)","exists":false})x";
  std::vector<std::string> keys;
  for (const json::Member& member : entries) {
    keys.emplace_back(member.key);
    EXPECT_EQ(json::to_string(member.value), entry) << member.key;
  }
  // Entries come out sorted by key, not in catalog order, where resources is first.
  EXPECT_EQ(keys.front(), "ad_exec_logs");
  EXPECT_EQ(keys.back(), "tg_messages");
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // The written text lists them alphabetically too.
  EXPECT_TRUE(json::to_string(status->root()).starts_with(R"({"ad_exec_logs":{"error":)"));
}

}  // namespace
}  // namespace msp::operations
