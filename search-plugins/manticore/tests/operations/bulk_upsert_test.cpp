// "upsert" with "upsert_bulk" against the loopback server replaying a real
// server's "/bulk" answers: the NDJSON bodies on the wire (the recorded ones,
// keys sorted), the split into bodies at the bounds, what a failure reports
// written, the cluster in every line, and the checks of "upsert" refusing
// before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "operations/bulk_upsert.h"
#include "operations/dispatch.h"
#include "server_fixture.h"
#include "support/recorded_exchange.h"
#include "translate/recorded_answer.h"

namespace msp::operations {
namespace {

using msp::testing::decode;
using msp::testing::RecordedExchange;
using msp::testing::RecordedRequest;
using msp::testing::Reply;

RecordedExchange exchange_of(const std::string& file) { return msp::testing::recorded_exchange(file); }

std::vector<std::string> lines_of(std::string_view body) {
  std::vector<std::string> lines;
  std::istringstream text{std::string(body)};
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  return lines;
}

// A JSON text as the plugin writes one: compact, keys sorted.
std::string sorted(std::string_view text) {
  auto parsed = json::parse(text);
  EXPECT_TRUE(parsed.has_value()) << text;
  return parsed ? json::to_string(parsed->root()) : std::string();
}

// NDJSON lines as the plugin writes them: each line sorted, each ending in a
// line feed.
std::string sorted_lines(std::string_view body) {
  std::string out;
  for (const std::string& line : lines_of(body)) out += sorted(line) + "\n";
  return out;
}

std::string answer_of(const std::string& file) {
  const json::Document answer = msp::testing::recorded_answer(file);
  return json::to_string(answer.root());
}

// The "upsert" request of the documents that recorded lines write: the same
// table, ids and sources.
struct Upsert {
  std::string dataset;
  std::string documents;  // the members of the "documents" array
  std::size_t count = 0;

  void add(std::string_view id, std::string_view source) {
    documents += std::string(documents.empty() ? "" : ",") + R"({"id":")" + std::string(id) + R"(","source":)" +
                 std::string(source) + "}";
    ++count;
  }
  void add_lines(std::string_view body) {
    for (const std::string& line : lines_of(body)) {
      const json::Document parsed = *json::parse(line);
      const json::Value& replace = *parsed.root().find("replace");
      dataset = std::string(replace.find("index")->as_string());
      add(std::to_string(replace.find("id")->as_unsigned()), json::to_string(*replace.find("doc")));
    }
  }
  std::string request() const {
    return R"({"operation":"upsert","dataset":")" + dataset + R"(","documents":[)" + documents + "]}";
  }
};

Upsert for_table(std::string dataset) {
  Upsert upsert;
  upsert.dataset = std::move(dataset);
  return upsert;
}

// The 1,000 documents of 267, whose body the recording shows in part, made
// by the recording's own generator; and that body as the plugin writes it.
Upsert thousand_documents(std::string& body) {
  Upsert upsert = for_table("impressions");
  for (int i = 0; i < 1000; ++i) {
    const std::string n = std::to_string(1000 + i);
    const std::string source = R"({"created_at":)" + std::to_string(1700001000 + i) + R"(,"keyword":"kw)" + n +
                               R"(","kind":"thousand","rank":)" + n + R"(,"title":"bulk title )" + n + R"("})";
    upsert.add(n, source);
    body += R"({"replace":{"doc":)" + source + R"(,"id":)" + n + R"(,"index":"impressions"}})" + "\n";
  }
  return upsert;
}

std::string outcome(const OperationResult& result) {
  return result ? msp::testing::data_text(*result) : "error: " + result.error().message;
}

// One loopback server; clients with "upsert_bulk", with and without the
// cluster "c", and one without "upsert_bulk".
class BulkUpsert : public ::testing::Test {
 protected:
  enum class Mode { bulk, bulk_in_cluster, replace };

  BulkUpsert()
      : bulk_(client_for(true, std::nullopt)),
        clustered_(client_for(true, "c")),
        replace_(client_for(false, std::nullopt)) {}

  std::string run(std::string_view request, Mode mode = Mode::bulk) {
    const ManticoreClient& client =
        mode == Mode::bulk ? *bulk_ : mode == Mode::bulk_in_cluster ? *clustered_ : *replace_;
    return outcome(dispatch(client, decode(request)));
  }
  std::string bulk_url() const { return server_.url() + "/bulk"; }

  msp::testing::LoopbackServer server_;

 private:
  std::unique_ptr<ManticoreClient> client_for(bool upsert_bulk, std::optional<std::string> cluster) {
    transport::ClientConfig config{server_.url(), std::nullopt, std::nullopt};
    config.cluster = std::move(cluster);
    config.upsert_bulk = upsert_bulk;
    auto client = ManticoreClient::create(std::move(config), {std::chrono::seconds(10), std::chrono::seconds(10)});
    EXPECT_TRUE(client.has_value());
    return client ? std::move(*client) : nullptr;
  }

  std::unique_ptr<ManticoreClient> bulk_;
  std::unique_ptr<ManticoreClient> clustered_;
  std::unique_ptr<ManticoreClient> replace_;
};

// The recorded batches, each sent by the plugin as an upsert of the same
// documents: one body, the recorded lines with their keys sorted, and the
// result the recorded answer gives.
TEST_F(BulkUpsert, RecordedBatchesAsTheServerTookThem) {
  struct Form {
    const char* recording;
    Mode mode;
    const char* failure = nullptr;  // status and reason of a refusal
  };
  const std::vector<Form> forms = {
      {"251-bulk-3-replace-ok.txt", Mode::bulk},
      // "nosuch" is no field of the catalog's table: sent, and the server
      // refuses the whole body.
      {"263-bulk-second-line-unknown-column.txt", Mode::bulk, "500 Internal Server Error"},
      // A table of cluster c: every line names the cluster, on any node.
      {"270-cluster-bulk-3-replace-with-cluster.txt", Mode::bulk_in_cluster},
      {"272-cluster-bulk-3-replace-with-cluster-node2.txt", Mode::bulk_in_cluster},
      // Without the cluster configured the lines are plain, and refused at line 1.
      {"271-cluster-bulk-3-replace-without-cluster.txt", Mode::bulk, "500 Internal Server Error"},
      // The dataset "c:impressions" is passed on unchecked, as ever.
      {"274-cluster-bulk-3-replace-index-prefixed.txt", Mode::bulk, "400 Bad Request"},
  };
  for (const Form& form : forms) {
    SCOPED_TRACE(form.recording);
    const RecordedExchange recorded = exchange_of(form.recording);
    Upsert upsert;
    upsert.add_lines(recorded.body);
    const std::size_t before = server_.requests().size();
    server_.enqueue(recorded.reply);
    const std::string result = run(upsert.request(), form.mode);
    const std::vector<RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().target, recorded.target);
    EXPECT_EQ(requests.back().header("content-type"), "application/x-ndjson");
    EXPECT_EQ(requests.back().body, sorted_lines(recorded.body));
    if (form.failure == nullptr) {
      EXPECT_EQ(result, R"({"replaced":3})");
    } else {
      EXPECT_EQ(result, "error: upsert: 0 of 3 documents written for certain; Manticore HTTP " +
                            std::string(form.failure) + ": " + answer_of(form.recording));
    }
  }
}

// The bodies of documents whose lines have the sizes each case needs: at most
// kBulkDocumentsPerBody lines and kBulkBytesPerBody bytes a body, but never
// less than one line.
TEST_F(BulkUpsert, BodiesSplitAtTheBounds) {
  // The line of document `id` whose title is `size` bytes.
  const auto line = [](std::size_t id, std::size_t size) {
    return R"({"replace":{"doc":{"title":")" + std::string(size, 'x') + R"("},"id":)" + std::to_string(id) +
           R"(,"index":"impressions"}})" + "\n";
  };
  // The title size that makes the line of `id` take `bytes`.
  const auto title_for = [&](std::size_t id, std::size_t bytes) { return bytes - line(id, 0).size(); };
  constexpr std::size_t kBytes = kBulkBytesPerBody;
  struct Case {
    const char* name;
    std::vector<std::size_t> line_bytes;  // of each document's line, in order
    std::vector<std::size_t> bodies;      // lines in each body sent
  };
  const auto small = [](std::size_t n) { return std::vector<std::size_t>(n, 100); };
  const auto with = [](std::vector<std::size_t> v, std::size_t last) {
    v.push_back(last);
    return v;
  };
  const std::vector<Case> cases = {
      {"one document", small(1), {1}},
      {"as many documents as a body takes", small(kBulkDocumentsPerBody), {kBulkDocumentsPerBody}},
      {"one more", small(kBulkDocumentsPerBody + 1), {kBulkDocumentsPerBody, 1}},
      {"two bodies full", small(2 * kBulkDocumentsPerBody), {kBulkDocumentsPerBody, kBulkDocumentsPerBody}},
      {"two full and one more", small(2 * kBulkDocumentsPerBody + 1),
       {kBulkDocumentsPerBody, kBulkDocumentsPerBody, 1}},
      {"two lines of exactly the byte bound", {kBytes / 2, kBytes - kBytes / 2}, {2}},
      {"two lines of one byte more", {kBytes / 2, kBytes - kBytes / 2 + 1}, {1, 1}},
      {"one line of exactly the byte bound", {kBytes}, {1}},
      {"one line longer than a body may be goes alone", {kBytes + 1}, {1}},
      {"small, too long, small", {100, kBytes + 1, 100}, {1, 1, 1}},
      {"the byte bound reached before the count", with(small(kBulkDocumentsPerBody - 1), kBytes),
       {kBulkDocumentsPerBody - 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Upsert upsert = for_table("impressions");
    std::string expected;
    for (std::size_t i = 0; i < c.line_bytes.size(); ++i) {
      const std::size_t id = i + 1;
      const std::string title(title_for(id, c.line_bytes[i]), 'x');
      upsert.add(std::to_string(id), R"({"title":")" + title + R"("})");
      expected += line(id, title.size());
    }
    const std::size_t before = server_.requests().size();
    for (std::size_t b = 0; b < c.bodies.size(); ++b) server_.enqueue(Reply::recorded("251-bulk-3-replace-ok.txt"));
    EXPECT_EQ(run(upsert.request()), R"({"replaced":)" + std::to_string(upsert.count) + "}");
    const std::vector<RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size() - before, c.bodies.size());
    std::string sent;
    for (std::size_t b = 0; b < c.bodies.size(); ++b) {
      const RecordedRequest& request = requests[before + b];
      EXPECT_EQ(request.target, "/bulk");
      EXPECT_EQ(lines_of(request.body).size(), c.bodies[b]) << "body " << b;
      sent += request.body;
    }
    EXPECT_EQ(sent, expected);
  }
}

// A failure reports the documents written for certain: those of the bodies
// answered as written, and what the failing body's answer shows committed.
// The bodies after it are not sent.
TEST_F(BulkUpsert, FailureSaysHowManyDocumentsAreWrittenForCertain) {
  std::string thousand_body;
  const Upsert thousand = thousand_documents(thousand_body);

  {
    SCOPED_TRACE("the second body refused whole");
    const RecordedExchange refused = exchange_of("263-bulk-second-line-unknown-column.txt");
    Upsert upsert = thousand;
    upsert.add_lines(refused.body);
    server_.enqueue(Reply::recorded("267-bulk-1000-replace.txt"));
    server_.enqueue(refused.reply);
    EXPECT_EQ(run(upsert.request()), "error: upsert: 1000 of 1003 documents written for certain; Manticore HTTP 500 "
                                     "Internal Server Error: " + answer_of("263-bulk-second-line-unknown-column.txt"));
    const std::vector<RecordedRequest> requests = server_.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, thousand_body);
    EXPECT_EQ(requests[1].body, sorted_lines(refused.body));
  }
  {
    // The server commits a run of lines when the table changes, which the
    // lines of one upsert never do; 253, the one recorded refusal after a
    // committed run, stands for any answer that shows one.
    SCOPED_TRACE("the second body refused after a committed run");
    Upsert upsert = thousand;
    for (const char* id : {"11", "12", "13"}) upsert.add(id, R"({"rank":1})");
    server_.enqueue(Reply::recorded("267-bulk-1000-replace.txt"));
    server_.enqueue(Reply::recorded("253-bulk-second-line-unknown-table.txt"));
    EXPECT_EQ(run(upsert.request()), "error: upsert: 1001 of 1003 documents written for certain; Manticore HTTP 500 "
                                     "Internal Server Error: " + answer_of("253-bulk-second-line-unknown-table.txt"));
    EXPECT_EQ(server_.requests().size(), 4u);
  }
  {
    // The server may have written the body whose answer never came: only
    // the bodies answered before count, and nothing more is sent.
    SCOPED_TRACE("the connection lost on the second of three bodies");
    Upsert upsert = for_table("impressions");
    for (std::size_t id = 1; id <= 2 * kBulkDocumentsPerBody + 1; ++id) upsert.add(std::to_string(id), "{}");
    server_.enqueue(Reply::recorded("251-bulk-3-replace-ok.txt"));
    server_.enqueue(Reply::raw("", Reply::After::kClose));
    EXPECT_EQ(run(upsert.request()), "error: upsert: 1000 of 2001 documents written for certain; error sending "
                                     "request for url (" + bulk_url() + ")");
    EXPECT_EQ(server_.requests().size(), 6u);
  }
}

// Every check of "upsert" runs before the first body, as before the first
// "/replace": the wrong types that the server's "/bulk" stores as 0 without a
// word (257, 259, 261) are refused, anywhere in the list, and so are the ids
// "upsert" refuses.
TEST_F(BulkUpsert, ChecksRefuseBeforeAnythingIsSent) {
  struct Case {
    std::string source_or_id;  // a source, or an id when it is no JSON object
    std::string error;
  };
  std::vector<Case> cases;
  for (const char* file : {"257-bulk-wrong-type-string-for-integer.txt", "259-bulk-wrong-type-object-for-integer.txt",
                           "261-bulk-wrong-type-string-for-timestamp.txt"}) {
    const json::Document line = *json::parse(lines_of(exchange_of(file).body)[1]);
    cases.push_back({json::to_string(*line.root().find("replace")->find("doc")), ""});
  }
  cases[0].error = R"(field `rank` of type INTEGER cannot hold "not a number")";
  cases[1].error = R"(field `rank` of type INTEGER cannot hold {"a":1})";
  cases[2].error = R"(field `created_at` of type TIMESTAMP cannot hold "yesterday")";
  cases.push_back({R"({"rank":-5})", "field `rank` of type INTEGER cannot hold -5"});
  cases.push_back(
      {R"({"tg_chat_id":9223372036854775808})", "field `tg_chat_id` of type BIGINT cannot hold 9223372036854775808"});
  cases.push_back({"0", "upsert requires document ids other than 0"});
  cases.push_back({"00000000-0000-0000-8000-000000000000", "upsert requires document ids other than 0"});
  cases.push_back({"9223372036854775808", "upsert requires document ids below 2^63"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source_or_id);
    const bool is_source = c.source_or_id.starts_with("{");
    // The fault in the first body and in the third of three.
    for (std::size_t at : {std::size_t{1}, 2 * kBulkDocumentsPerBody + 1}) {
      Upsert upsert = for_table("impressions");
      for (std::size_t i = 0; i < 2 * kBulkDocumentsPerBody + 2; ++i) {
        if (i != at) {
          upsert.add(std::to_string(i + 1), R"({"rank":1})");
        } else if (is_source) {
          upsert.add(std::to_string(i + 1), c.source_or_id);
        } else {
          upsert.add(c.source_or_id, "{}");
        }
      }
      EXPECT_EQ(run(upsert.request(), Mode::bulk), "error: " + c.error);
      EXPECT_EQ(run(upsert.request(), Mode::bulk_in_cluster), "error: " + c.error);
      EXPECT_EQ(run(upsert.request(), Mode::replace), "error: " + c.error);
    }
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(BulkUpsert, NoDocumentsSendNothing) {
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions"})"), R"({"replaced":0})");
  EXPECT_EQ(run(R"({"operation":"upsert","dataset":"impressions","documents":[]})"), R"({"replaced":0})");
  EXPECT_TRUE(server_.requests().empty());
}

// A refused body fails the upsert as the server's refusal, told in the
// upsert's words: its status and answer are the recorded ones.
TEST_F(BulkUpsert, ARefusedBodyStaysTheServersRefusal) {
  const RecordedExchange refused = exchange_of("263-bulk-second-line-unknown-column.txt");
  Upsert upsert;
  upsert.add_lines(refused.body);
  server_.enqueue(refused.reply);
  transport::ClientConfig config{server_.url(), std::nullopt, std::nullopt};
  config.upsert_bulk = true;
  auto client = ManticoreClient::create(std::move(config));
  ASSERT_TRUE(client);
  const OperationResult result = dispatch(**client, decode(upsert.request()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "upsert: 0 of " + std::to_string(upsert.count) +
                                        " documents written for certain; Manticore HTTP 500 Internal Server Error: " +
                                        answer_of("263-bulk-second-line-unknown-column.txt"));
  const Refusal* refusal = result.error().refusal();
  ASSERT_NE(refusal, nullptr);
  EXPECT_EQ(refusal->status(), 500);
  EXPECT_EQ(json::to_string(refusal->answer()), answer_of("263-bulk-second-line-unknown-column.txt"));
}

}  // namespace
}  // namespace msp::operations
