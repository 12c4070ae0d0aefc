// Allocation failures in the loaded library: with the nth allocation of the
// calling thread failing, for every n that init (or a request) reaches, init
// must either fail cleanly (no handle, its one standard-error line) or give a
// handle whose every later request is answered as by a handle made without a
// failure; a request must give a well-formed envelope and leave the handle
// answering the next one right.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "../loaded_plugin.h"
#include "failing_allocator.h"
#include "json/reader.h"
#include "support/loopback_server.h"
#include "support/tls_server.h"

namespace msp::boundary::testing {
namespace {

using msp::testing::fail_allocation;
using msp::testing::LoopbackServer;
using msp::testing::RecordedRequest;
using msp::testing::Reply;
using msp::testing::stop_failing_allocations;

// One request of every kind of exchange the client prepares: "/search",
// "/replace", "/update", "/delete" and the SQL endpoint.
const std::vector<std::string> kRequests = {
    R"({"operation":"search","dataset":"resources","query":{"filter":{"kind":"condition","field":"platform","op":"eq","value":"ios"}}})",
    R"({"operation":"upsert","dataset":"resources","documents":[{"id":"1","source":{"title":"a"}}]})",
    R"({"operation":"patch","dataset":"resources","id":"1","patch":{"title":"b"}})",
    R"({"operation":"delete","dataset":"resources","id":"1"})",
    R"({"operation":"ping","dataset":""})",
};

Reply answer_for(const RecordedRequest& request) {
  const std::string& path = request.target;
  if (path == "/search") return Reply::recorded("60-search-match-all.txt");
  if (path == "/replace") return Reply::recorded("40-replace-doc1.txt");
  if (path == "/update") return Reply::recorded("160-update-by-id.txt");
  if (path == "/delete") return Reply::recorded("171-delete-by-id.txt");
  if (path == "/bulk") return Reply::recorded("251-bulk-3-replace-ok.txt");
  return Reply::recorded("01-show-status.txt");
}

class AllocationFailure : public ::testing::Test {
 protected:
  // Basic authorization too, so its header line is among what init prepares.
  void SetUp() override {
    config_ = R"({"url":")" + server_.url() + R"(","username":"u","password":"p"})";
    plugin();  // loaded before any allocation may fail
  }

  // Every allocation point of each request on a handle made with `config`.
  void requests_under_failures(const std::string& config, const std::vector<std::string>& requests);
  // Every allocation point of init with `config`: a clean failure or a handle
  // that answers as one made without a failure.
  void init_under_failures(const std::string& config);

  std::vector<std::string> responses(const SearchPluginHandle* handle,
                                     const std::vector<std::string>& requests = kRequests) const {
    std::vector<std::string> out;
    for (const std::string& request : requests) out.push_back(plugin().run(handle, request.c_str()));
    return out;
  }
  // The responses of a handle made without a failure.
  std::vector<std::string> expected(const std::string& config,
                                    const std::vector<std::string>& requests = kRequests) const {
    SearchPluginHandle* handle = plugin().init(config.c_str());
    EXPECT_NE(handle, nullptr);
    std::vector<std::string> out = responses(handle, requests);
    plugin().drop(handle);
    for (const std::string& response : out) EXPECT_TRUE(response.starts_with(R"({"status":"ok")")) << response;
    return out;
  }

  LoopbackServer server_{[](const RecordedRequest& r) { return answer_for(r); }};
  std::string config_;
};

void AllocationFailure::init_under_failures(const std::string& config) {
  struct Made {
    std::uint64_t n;
    std::vector<std::string> responses;
  };
  std::vector<Made> handles;
  std::size_t failed_inits = 0;
  std::uint64_t n = 1;
  for (;; ++n) {
    ASSERT_LT(n, 100'000u) << "init never got through";
    FdCapture error(2);
    fail_allocation(n);
    SearchPluginHandle* handle = plugin().init(config.c_str());
    const bool fired = stop_failing_allocations();
    const std::string written = error.finish();
    const std::string context = "allocation " + std::to_string(n) + " failing";
    if (handle == nullptr) {
      ASSERT_TRUE(fired) << context;
      ++failed_inits;
      EXPECT_TRUE(written == "[search-plugin] init failed: builder error\n" ||
                  written == "[search-plugin] init failed: out of memory\n")
          << context << ": " << written;
      continue;
    }
    EXPECT_EQ(written, "") << context;
    handles.push_back(Made{n, responses(handle)});
    plugin().drop(handle);
    if (!fired) break;  // init made fewer than n allocations: every point is done
  }
  const std::vector<std::string> right = expected(config);
  std::size_t broken = 0;
  for (const Made& made : handles) {
    bool works = true;
    for (std::size_t i = 0; i < kRequests.size(); ++i) {
      const std::string& got = made.responses[i];
      works = works && got == right[i];
      EXPECT_TRUE(got == right[i]) << "allocation " << made.n << " failing, request " << i << ": "
                                   << got.substr(0, 160);
    }
    if (!works) ++broken;
  }
  std::printf("init: %llu allocation points, %zu clean failures, %zu handles, %zu of them broken\n",
              static_cast<unsigned long long>(n - 1), failed_inits, handles.size() - 1, broken);
  EXPECT_GT(n, 10u);
}

// Run first in its process (ctest runs every case in a process of its own),
// so the failures also reach what the process builds once on first use.
TEST_F(AllocationFailure, InitEitherFailsCleanlyOrGivesAWorkingHandle) { init_under_failures(config_); }

// The same with a bearer token, a CA file (a store of the handle's own, the
// built-in roots copied into it) and failure details.
TEST_F(AllocationFailure, InitWithEveryTransportKeyEitherFailsCleanlyOrGivesAWorkingHandle) {
  const msp::testing::TestCertificateAuthority ca;
  const std::string ca_file =
      std::filesystem::temp_directory_path() / ("msp-allocation-ca-" + std::to_string(::getpid()) + ".pem");
  std::ofstream(ca_file) << ca.certificate_pem();
  init_under_failures(R"({"url":")" + server_.url() + R"(","bearer_token":"abc","ca_file":")" + ca_file +
                      R"(","error_detail":true})");
  std::filesystem::remove(ca_file);
}

// Every allocation point of every request: a failed request is an error
// envelope, and the handle answers the next request right.
TEST_F(AllocationFailure, EveryRequestEitherFailsOrAnswersAndTheHandleGoesOn) {
  requests_under_failures(config_, kRequests);
}

// An upsert in bulk bodies: two documents, so the line document is reused.
TEST_F(AllocationFailure, EveryBulkUpsertEitherFailsOrAnswersAndTheHandleGoesOn) {
  requests_under_failures(R"({"url":")" + server_.url() + R"(","upsert_bulk":true,"cluster":"c"})",
                          {R"({"operation":"upsert","dataset":"resources","documents":[)"
                           R"({"id":"1","source":{"title":"a"}},{"id":"2","source":{"title":"b\n"}}]})"});
}

void AllocationFailure::requests_under_failures(const std::string& config, const std::vector<std::string>& requests) {
  const std::vector<std::string> right = expected(config, requests);
  SearchPluginHandle* handle = plugin().init(config.c_str());
  ASSERT_NE(handle, nullptr);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::size_t failures = 0;
    std::uint64_t n = 1;
    for (;; ++n) {
      fail_allocation(n);
      char* response = plugin().execute(handle, requests[i].c_str());
      const bool fired = stop_failing_allocations();
      const std::string context = "request " + std::to_string(i) + ", allocation " + std::to_string(n) + " failing";
      ASSERT_NE(response, nullptr) << context;
      const std::string text(response);
      plugin().free_string(response);
      if (!fired) {
        EXPECT_EQ(text, right[i]) << context;
        break;
      }
      if (text != right[i]) {
        ++failures;
        auto envelope = json::parse(text);
        ASSERT_TRUE(envelope) << context << ": " << text;
        EXPECT_TRUE(text.starts_with(R"({"status":"error","data":null,"error":")")) << context << ": " << text;
      }
      EXPECT_EQ(plugin().run(handle, requests[i].c_str()), right[i]) << "after " << context;
    }
    std::printf("request %zu: %llu allocation points, %zu failed requests\n", i,
                static_cast<unsigned long long>(n - 1), failures);
  }
  plugin().drop(handle);
}

}  // namespace
}  // namespace msp::boundary::testing
