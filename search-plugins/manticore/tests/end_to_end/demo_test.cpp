// `./dev run`'s demonstration (tools/demo.sh) against real servers: on a
// throwaway server of its own it writes, finds, counts, scans and aggregates
// documents and leaves neither a process nor a folder behind; against a
// server given by url it touches only its table, refuses one that holds
// documents, and deletes what it wrote.
#include <dirent.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "end_to_end/own_server.h"
#include "support/manticore_server.h"
#include "support/run_command.h"

namespace msp::e2e::own {
namespace {

using msp::testing::ManticoreServer;
using msp::testing::Outcome;
using msp::testing::shell_quoted;

std::string demo(const std::string& arguments, const std::string& tmpdir = "") {
  return (tmpdir.empty() ? "" : "TMPDIR=" + shell_quoted(tmpdir) + " ") + shell_quoted(MSP_DEMO_SCRIPT) + " " +
         shell_quoted(MSP_HOST_PROGRAM) + " " + arguments;
}

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(dir)) {
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") out.emplace_back(e->d_name);
    }
    ::closedir(dir);
  }
  return out;
}

// Processes whose command line names `text`.
std::vector<std::string> processes_naming(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& pid : entries("/proc")) {
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file("/proc/" + pid + "/cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) out.push_back(pid);
  }
  return out;
}

TEST(Demo, AThrowawayServerShowsTheDocumentsAndLeavesNothingBehind) {
  MSP_NEED_MANTICORE();
  std::string tmpdir = ::testing::TempDir() + "demo_tmp_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpdir.data()), nullptr);
  Outcome o = msp::testing::run_command(demo(shell_quoted(*ManticoreServer::binary()), tmpdir));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.err.find("demo: started "), std::string::npos) << o.err;
  EXPECT_NE(o.out.find(R"(response: {"status":"ok","data":{"replaced":5},"error":""})"), std::string::npos) << o.out;
  // The posts (ids 1, 3, 5 with ranks 5, 9, 7), by rank descending; ranks 5 and up.
  EXPECT_NE(o.out.find(R"(response: {"status":"ok","data":{"documents":[{"id":"3","score":1.0,"source":{"kind":"post","rank":9}},)"
                       R"({"id":"5","score":1.0,"source":{"kind":"post","rank":7}},{"id":"1")"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(R"(response: {"status":"ok","data":{"count":3},"error":""})"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find(R"("rows":[{"best":9,"mean":5.0,"total_rank":25}])"), std::string::npos) << o.out;
  EXPECT_EQ(entries(tmpdir), std::vector<std::string>{});
  EXPECT_EQ(processes_naming(tmpdir), std::vector<std::string>{});
  ::rmdir(tmpdir.c_str());
}

class DemoAgainstAUrl : public OwnServer {};

TEST_F(DemoAgainstAUrl, TouchesOnlyItsTableAndRefusesOneWithDocuments) {
  const std::string url = shell_quoted(server_.url());
  Outcome o = msp::testing::run_command(demo("--url " + url));
  EXPECT_EQ(o.status, 0) << o.out << o.err;
  EXPECT_NE(o.out.find(R"(response: {"status":"ok","data":{"count":3},"error":""})"), std::string::npos) << o.out;
  EXPECT_EQ(count(plugin(), kTable), 0u) << "the documents written are deleted again";

  upsert_all(plugin(), kTable, {impression_document(42)});
  o = msp::testing::run_command(demo("--url " + url));
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("the table impressions holds 1 documents: not writing into it"), std::string::npos) << o.err;
  EXPECT_EQ(at(plugin().ok(request("get", kTable, {{"id", "42"}})), {"source"}), impression(42));

  o = msp::testing::run_command(demo("--url " + url + " --reuse-table"));
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(count(plugin(), kTable), 1u);
}

}  // namespace
}  // namespace msp::e2e::own
