// recorded-server: the tests' scripted loopback server replaying a whole
// conversation that a real Manticore server had, so that the plugin can be
// shown at work where no server is installed.
//
//   recorded-server FILE...
//
// Each FILE is one recorded exchange (tests/data/manticore-answers/), in the
// order the requests come. The server listens on a free loopback port and
// prints its url on the first line of standard output. Each request it gets
// must be the next recorded one (method, target and body): then it answers
// with the real server's recorded bytes; any other request gets a 500 whose
// "error" says what was expected. It runs until SIGTERM or SIGINT, then says
// on standard error how many exchanges went as recorded and exits 0 when all
// of them did and nothing else came, 1 otherwise, 2 on a usage error.
#include <signal.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

#include "support/loopback_server.h"
#include "support/recorded_exchange.h"

namespace {

using msp::testing::RecordedExchange;
using msp::testing::RecordedRequest;
using msp::testing::Reply;

// {"error":"<text>"}, the form of the server's own refusals.
std::string error_body(std::string_view text) {
  std::string out = "{\"error\":";
  msp::json::write_string(text, out);
  return out + "}";
}

std::string described(const std::string& method, const std::string& target, const std::string& body) {
  return method + " " + target + (body.empty() ? "" : " " + body);
}

struct Replay {
  std::vector<RecordedExchange> exchanges;
  std::mutex mu;
  std::size_t next = 0;  // the exchange the next request must be
  std::vector<std::string> faults;

  // A client that asks for the connection to close gets its answer that way.
  Reply answer(const RecordedRequest& request) {
    Reply reply = next_answer(request);
    if (request.header("connection") == "close") reply.then(Reply::After::kClose);
    return reply;
  }

  Reply next_answer(const RecordedRequest& request) {
    std::lock_guard lock(mu);
    const std::string got = described(request.method, request.target, request.body);
    if (next >= exchanges.size()) {
      faults.push_back("request " + std::to_string(next + 1) + " came after the last recorded one: " + got);
      ++next;
      return Reply::manticore(500, error_body("recorded server: no more recorded exchanges"));
    }
    const RecordedExchange& expected = exchanges[next++];
    if (msp::testing::is_recorded_request(expected, request)) return expected.reply;
    const std::string want = described(expected.method, expected.target, expected.body);
    faults.push_back("request " + std::to_string(next) + " is not the recorded one (" + expected.file +
                     "):\n  expected " + want + "\n  got      " + got);
    return Reply::manticore(500, error_body("recorded server: expected " + want));
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: recorded-server FILE... (recorded exchanges, in the order of the requests)\n");
    return 2;
  }
  Replay replay;
  for (int i = 1; i < argc; ++i) {
    std::string error;
    auto exchange = msp::testing::read_exchange(argv[i], error);
    if (!exchange) {
      std::fprintf(stderr, "recorded-server: %s\n", error.c_str());
      return 2;
    }
    replay.exchanges.push_back(std::move(*exchange));
  }
  // Blocked before the server's threads start, so only sigwait takes them.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  msp::testing::LoopbackServer server([&replay](const RecordedRequest& r) { return replay.answer(r); });
  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  int taken = 0;
  sigwait(&stop, &taken);
  server.stop();

  std::lock_guard lock(replay.mu);
  const std::size_t total = replay.exchanges.size();
  const std::size_t asked = replay.next;
  for (const std::string& fault : replay.faults) std::fprintf(stderr, "recorded-server: %s\n", fault.c_str());
  if (asked < total) {
    std::fprintf(stderr, "recorded-server: only %zu of the %zu recorded requests came\n", asked, total);
  }
  const bool all = replay.faults.empty() && asked == total;
  if (all) std::fprintf(stderr, "recorded-server: all %zu exchanges went as recorded\n", total);
  return all ? 0 : 1;
}
