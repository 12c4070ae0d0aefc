/*
 * Counts user-space instructions per request by rerunning this same program under callgrind, one
 * process for each selected pair of workload and contender. The parent side builds a slot per
 * pair, keeps up to `jobs` processes running, and turns each one's exit status and output file
 * into a figure. The child side looks up the same workload table by name, warms the connection and
 * then runs the fixed number of requests inside the one counted function. The two sides share only
 * the names on the command line, the exit code and callgrind's file, so both must agree on the
 * table and on the request counts.
 */
#include "instructions.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "bench_server.h"
#include "filter.h"
#include "plugin.h"
#include "raw_client.h"
#include "workloads.h"

extern char** environ;

// The one function callgrind counts (by this name, --toggle-collect): it runs
// `requests` requests through `one`. Not inlined, so that it exists to be
// found.
extern "C" __attribute__((noinline)) void msp_bench_counted_requests(int requests, bool (*one)(void*), void* context,
                                                                     bool* ok) {
  // The call stands before `&& *ok` so that a failed request does not short-circuit the later
  // ones: `requests` calls are made in any case, and one failure leaves `*ok` false.
  for (int i = 0; i < requests; ++i) *ok = one(context) && *ok;
}

namespace msp::bench {

namespace {

// Must match the function's name letter for letter; `extern "C"` keeps that name unmangled.
constexpr const char* kCountedFunction = "msp_bench_counted_requests";

// Each workload with its answer, its request and how many requests are
// counted (enough that a request's share of one-time work is small, few
// enough for callgrind's pace, about fifty times slower than the machine).
struct Workload {
  const char* name;
  std::string (*answer)();
  std::string (*request)();
  int requests;
};

// The order here is the order of the figures. The names travel to the child as arguments, and
// `requests` is used on both sides: the child runs that many, the parent divides by it.
const Workload kWorkloads[] = {
    {"count", count_answer, count_request, 200},
    {"w2_search", [] { return hits_answer(100); }, [] { return search_request(100); }, 20},
    {"w3_scan", [] { return hits_answer(10'000); }, [] { return scan_request(10'000); }, 2},
};
// `instructions_child_main` spells these names out again in its check, so a new contender has to
// be added there too.
constexpr const char* kContenders[] = {"plugin", "raw_curl"};

const Workload* find_workload(std::string_view name) {
  for (const Workload& w : kWorkloads) {
    if (name == w.name) return &w;
  }
  return nullptr;
}

// Context for `plugin_request`, passed through the counted function's `void*`. It owns nothing:
// the handle and the request text must outlive the run.
struct PluginRun {
  SearchPluginHandle* handle;
  const char* request;
};

bool plugin_request(void* context) {
  const auto* run = static_cast<const PluginRun*>(context);
  char* response = plugin().execute(run->handle, run->request);
  // The 14 characters are exactly `{"status":"ok"`, so only the start of the answer is compared
  // and the check adds little to the count, even for a large answer.
  const bool ok = response != nullptr && std::strncmp(response, "{\"status\":\"ok\"", 14) == 0;
  plugin().free_string(response);
  return ok;
}

struct RawRun {
  RawClient* client;
  const std::string* body;
};

bool raw_request(void* context) {
  const auto* run = static_cast<const RawRun*>(context);
  return run->client->post(*run->body);
}

// Callgrind's count of instructions in its output file ("totals:" line,
// or "summary:"), or -1.
double callgrind_total(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  double total = -1;
  while (std::getline(in, line)) {
    for (const std::string_view key : {"totals:", "summary:"}) {
      // A later matching line replaces an earlier one. `strtod` skips the blanks after the key and
      // stops after the first number, so "totals: 5000" gives 5000.
      if (line.starts_with(key)) total = std::strtod(line.c_str() + key.size(), nullptr);
    }
  }
  return total;
}

std::string self_path() {
  char buf[4096];
  // `readlink` does not terminate the text, hence the explicit length. The link is resolved here
  // because in a spawned process it would name that process's own program.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string("/proc/self/exe");
}

// One slot per counted run. `pid` is 0 until a process was started, and stays 0 when starting
// failed.
struct Child {
  pid_t pid = 0;
  InstructionFigure figure;
  std::string log;
};

// Starts valgrind on this program's child mode; pid 0 when it cannot start.
Child start(const std::string& self, const std::string& out_dir, const Workload& w, const char* contender) {
  Child c;
  c.figure.workload = w.name;
  c.figure.contender = contender;
  c.figure.requests = w.requests;
  const std::string stem = out_dir + "/callgrind." + w.name + "." + contender;
  c.figure.file = stem + ".out";
  c.log = stem + ".log";
  std::vector<std::string> args = {"valgrind",
                                   "--tool=callgrind",
                                   "--collect-atstart=no",
                                   std::string("--toggle-collect=") + kCountedFunction,
                                   "--callgrind-out-file=" + c.figure.file,
                                   self,
                                   "--instructions-child",
                                   w.name,
                                   contender};
  // These pointers lead into the strings of `args`, which must not change or go away before the
  // spawn. The null pointer ends the list.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, c.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Comes after the open of the log, so that stderr joins stdout in the same file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int spawned = posix_spawnp(&c.pid, "valgrind", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The spawn call returns its error number instead of setting `errno`.
  if (spawned != 0) {
    c.pid = 0;
    c.figure.error = spawned == ENOENT ? "valgrind not found (./dev bench installs it)"
                                       : std::string("cannot start valgrind: ") + std::strerror(spawned);
  }
  return c;
}

// Turns an ended child into a figure or an error. For example, a total of 4,000,000 over the 200
// requests of "count" gives 20,000 per request.
void finish(Child& c, int status) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    c.figure.error = "the counted run failed (log: " + c.log + ")";
    return;
  }
  const double total = callgrind_total(c.figure.file);
  if (total < 0) {
    c.figure.error = "no count in " + c.figure.file;
    return;
  }
  c.figure.per_request = total / c.figure.requests;
}

}  // namespace

std::vector<std::string> instruction_names() {
  std::vector<std::string> names;
  for (const Workload& w : kWorkloads) {
    for (const char* contender : kContenders) names.push_back(std::string("instructions/") + w.name + "/" + contender);
  }
  return names;
}

std::vector<InstructionFigure> measure_instructions(const std::string& out_dir, int jobs) {
  const std::string self = self_path();
  std::vector<Child> children;
  for (const Workload& w : kWorkloads) {
    for (const char* contender : kContenders) {
      // Each name is tested alone, so a filter that matches a single pair starts a single process.
      if (!filter_selects({std::string("instructions/") + w.name + "/" + contender})) continue;
      Child c;
      c.figure.workload = w.name;
      c.figure.contender = contender;
      children.push_back(std::move(c));
    }
  }
  if (out_dir.empty()) {
    for (Child& c : children) c.figure.error = "no --figures_dir for callgrind's files";
    std::vector<InstructionFigure> out;
    for (Child& c : children) out.push_back(std::move(c.figure));
    return out;
  }
  // At most `jobs` children at once; each is started when one ends.
  std::map<pid_t, std::size_t> running;
  std::size_t next = 0;
  auto start_next = [&] {
    // A `jobs` below 1 counts as 1; otherwise nothing would ever start.
    while (next < children.size() && static_cast<int>(running.size()) < std::max(1, jobs)) {
      Child& slot = children[next];
      // `start` returns a fresh `Child` that replaces the slot, copying the names before the old
      // ones go. The lookup cannot give null, as the name came from the table.
      slot = start(self, out_dir, *find_workload(slot.figure.workload), slot.figure.contender.c_str());
      // A child that could not start takes no place in `running`; its slot keeps the error and the
      // loop moves on to the next one.
      if (slot.pid != 0) running[slot.pid] = next;
      ++next;
    }
  };
  start_next();
  while (!running.empty()) {
    int status = 0;
    const pid_t pid = waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;
    }
    const auto it = running.find(pid);
    // The wait takes any child of this process, so a pid that was not started here is passed over.
    if (it == running.end()) continue;
    finish(children[it->second], status);
    // Erased before `start_next`, which goes by the map's size to see whether there is room.
    running.erase(it);
    start_next();
  }
  std::vector<InstructionFigure> out;
  // Figures come out in table order, whichever child ended first.
  for (Child& c : children) out.push_back(std::move(c.figure));
  return out;
}

int instructions_child_main(const char* workload, const char* contender) {
  const Workload* w = find_workload(workload);
  const std::string_view who = contender;
  if (w == nullptr || (who != "plugin" && who != "raw_curl")) {
    std::fprintf(stderr, "bench: unknown workload or contender: %s %s\n", workload, contender);
    return 2;
  }
  curl_global_init(CURL_GLOBAL_ALL);
  // Declared before the client, so it is destroyed after it; the handle is dropped explicitly
  // below while the server still exists.
  BenchServer server(w->answer());
  const std::string request = w->request();
  SearchPluginHandle* handle = plugin().open(server.url());
  // The uncounted first request; it also shows which body the plugin sends.
  PluginRun plugin_run{handle, request.c_str()};
  bool ok = plugin_request(&plugin_run);
  if (who == "plugin") {
    msp_bench_counted_requests(w->requests, plugin_request, &plugin_run, &ok);
  } else {
    // The raw client sends the body recorded from the plugin's request, so both contenders ask for
    // the same work. The plugin's request above is therefore needed for "raw_curl" as well.
    const std::string body = server.first_body();
    RawClient client(server.url() + "/search");
    RawRun raw_run{&client, &body};
    // The raw client's own uncounted request, made even if the plugin's failed.
    ok = raw_request(&raw_run) && ok;
    msp_bench_counted_requests(w->requests, raw_request, &raw_run, &ok);
  }
  plugin().drop(handle);
  if (!ok) std::fprintf(stderr, "bench: a %s request of %s failed\n", workload, contender);
  // A failed request, counted or not, gives exit code 1, which makes the parent discard the count.
  return ok ? 0 : 1;
}

}  // namespace msp::bench
