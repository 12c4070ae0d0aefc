// The command-line host's `import --jobs N` against the scripted server
// replaying a real server's "/bulk" answers: the batches go N at a time, each
// batch's documents in input order, through "/bulk" when the configuration
// says "upsert_bulk" and through "/replace" when it does not; a refused batch
// stops the import with what is written for certain; and the usage errors.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json/reader.h"
#include "json/writer.h"
#include "support/loopback_server.h"
#include "support/run_command.h"

namespace msp::testing {
namespace {

const std::string kHost = shell_quoted(MSP_HOST_PROGRAM);

Outcome host(const std::string& config, const std::string& arguments, const std::string& input = "") {
  return run_command(kHost + " --config " + shell_quoted(config) + " " + arguments, input);
}

// Input line n: document n.
std::string document_line(int n) {
  return R"({"id":")" + std::to_string(n) + R"(","source":{"rank":)" + std::to_string(n) + "}}";
}
// Its "/bulk" line.
std::string bulk_line(int n) {
  return R"({"replace":{"doc":{"rank":)" + std::to_string(n) + R"(},"id":)" + std::to_string(n) +
         R"(,"index":"impressions"}})" + "\n";
}

std::string input_of(int documents) {
  std::string text;
  for (int n = 1; n <= documents; ++n) text += document_line(n) + "\n";
  return text;
}

// The first document id of a "/bulk" body; 0 for any other body.
int first_id(const std::string& body) {
  auto line = json::parse(std::string_view(body).substr(0, body.find('\n')));
  const json::Value* replace = line ? line->root().find("replace") : nullptr;
  const json::Value* id = replace != nullptr ? replace->find("id") : nullptr;
  return id != nullptr && id->is_unsigned() ? static_cast<int>(id->as_unsigned()) : 0;
}

// Answers "/bulk" with 251 (written) once `jobs` requests are under way at
// the same time, or after a second at most; a body starting at one of the
// documents `refused` with 263 (refused whole); the body starting at `late`
// only once `jobs` - 1 others have been answered, and a moment later, so the
// host is likely to have read their answers first (a host that reads them in
// another order passes the same). Counts the most requests seen at once.
class Server {
 public:
  Server(int jobs, std::set<int> refused, int late = 0)
      : jobs_(jobs),
        refused_(std::move(refused)),
        late_(late),
        server_([this](const RecordedRequest& r) { return answer(r); }) {}

  std::string config(bool bulk) const {
    return R"({"url":")" + server_.url() + (bulk ? R"(","upsert_bulk":true})" : R"("})");
  }
  std::vector<RecordedRequest> requests() const { return server_.requests(); }
  int most_at_once() {
    std::lock_guard lock(mu_);
    return most_;
  }

 private:
  Reply answer(const RecordedRequest& request) {
    std::unique_lock lock(mu_);
    most_ = std::max(most_, ++under_way_);
    changed_.notify_all();
    changed_.wait_for(lock, std::chrono::seconds(1), [this] { return under_way_ >= jobs_; });
    if (first_id(request.body) == late_) {
      changed_.wait_for(lock, std::chrono::seconds(1), [this] { return answered_ >= jobs_ - 1; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      lock.lock();
    }
    --under_way_;
    ++answered_;
    changed_.notify_all();
    if (request.target == "/replace") return Reply::recorded("40-replace-doc1.txt");
    if (refused_.contains(first_id(request.body))) return Reply::recorded("263-bulk-second-line-unknown-column.txt");
    return Reply::recorded("251-bulk-3-replace-ok.txt");
  }

  const int jobs_;
  const std::set<int> refused_;
  const int late_;
  std::mutex mu_;
  std::condition_variable changed_;
  int under_way_ = 0;
  int most_ = 0;
  int answered_ = 0;
  LoopbackServer server_;
};

TEST(HostImportJobs, BatchesGoSeveralAtOnceEachInOrder) {
  Server server(4, {});
  const Outcome o = host(server.config(true), "import impressions --batch-size 3 --jobs 4", input_of(30));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(std::regex_match(o.err, std::regex("search-plugin: imported 30 documents into impressions in "
                                                  "[0-9]+\\.[0-9]{3} s\n")))
      << o.err;
  // Each batch one body of its three documents in input order; every batch once.
  std::map<int, std::string> bodies;
  for (const RecordedRequest& r : server.requests()) {
    EXPECT_EQ(r.target, "/bulk");
    EXPECT_EQ(r.header("content-type"), "application/x-ndjson");
    bodies[first_id(r.body)] = r.body;
  }
  ASSERT_EQ(bodies.size(), 10u);
  for (int first = 1; first <= 28; first += 3) {
    EXPECT_EQ(bodies[first], bulk_line(first) + bulk_line(first + 1) + bulk_line(first + 2)) << first;
  }
  EXPECT_EQ(server.most_at_once(), 4);
}

// Without "upsert_bulk" in the configuration the host does not add it: the
// batches go as one "/replace" per document.
TEST(HostImportJobs, TheConfigurationChoosesHowDocumentsGo) {
  Server server(1, {});
  const Outcome o = host(server.config(false), "import impressions --batch-size 2 --jobs 2", input_of(4));
  EXPECT_EQ(o.status, 0) << o.err;
  const std::vector<RecordedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  for (const RecordedRequest& r : requests) EXPECT_EQ(r.target, "/replace");
}

// A refused batch stops the import; the plugin says how many of it are
// written, the host how many in all and, with several jobs, up to which line
// every document is.
TEST(HostImportJobs, RefusedBatchStopsTheImportWithWhatIsWritten) {
  const std::string refusal =
      "upsert: 0 of 3 documents written for certain; Manticore HTTP 500 Internal Server Error: "
      R"({"current_line":2,"error":"unknown column: 'nosuch'","errors":true,"items":[{"replace":{"error":)"
      R"({"table":"impressions","type":"unknown column: 'nosuch'"},"status":409}}],"skipped_lines":2})";
  {
    SCOPED_TRACE("one job");
    Server server(1, {7});
    const Outcome o = host(server.config(true), "import impressions --batch-size 3", input_of(30));
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, "search-plugin: import into impressions stopped after 6 documents: " + refusal +
                         "; the batch of lines 7 to 9 failed while being written\n");
    EXPECT_EQ(server.requests().size(), 3u);  // nothing after the refused batch
  }
  // With four jobs, whichever refusal is answered first: the first refused
  // batch of the input is the one reported.
  const struct {
    std::set<int> refused;
    int late;  // answered after the others of its round
    int line;  // of the first refused batch
  } parallel[] = {{{13}, 0, 13}, {{7, 10}, 7, 7}, {{7, 10}, 10, 7}, {{1, 28}, 1, 1}};
  for (const auto& c : parallel) {
    SCOPED_TRACE("four jobs, from line " + std::to_string(c.line) + ", late " + std::to_string(c.late));
    Server server(4, c.refused, c.late);
    const Outcome o = host(server.config(true), "import impressions --batch-size 3 --jobs 4", input_of(60));
    EXPECT_EQ(o.status, 1);
    // Written: the batches the server answered as written, at least those
    // before the first refused one.
    int written = 0;
    for (const RecordedRequest& r : server.requests()) written += c.refused.contains(first_id(r.body)) ? 0 : 3;
    const std::string line = std::to_string(c.line);
    EXPECT_EQ(o.err, "search-plugin: import into impressions stopped after " + std::to_string(written) +
                         " documents: " + refusal + "; the batch of lines " + line + " to " +
                         std::to_string(c.line + 2) + " failed while being written; every document before line " +
                         line + " is written, the others counted are of batches sent beside it\n");
    EXPECT_GE(written, c.line - 1);
  }
}

TEST(HostImportJobs, UsageErrors) {
  const std::string config = R"({"url":"http://127.0.0.1:1"})";
  const struct {
    std::string arguments;
    std::string message;
  } cases[] = {
      {"import impressions --jobs 0", "--jobs takes a whole number from 1 up, not \"0\""},
      {"import impressions --jobs=x", "--jobs takes a whole number from 1 up, not \"x\""},
      {"export impressions --jobs 2", "--jobs belongs to import (see --help)"},
      {"--trace import impressions --jobs 2",
       "--jobs above 1 cannot go with --trace, which shows one request at a time (see --help)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const Outcome o = host(config, c.arguments);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "search-plugin: " + c.message + "\n");
  }
  const Outcome help = run_command(kHost + " --help");
  EXPECT_NE(help.out.find("--jobs N"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace msp::testing
