#include "memory_probe.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "plugin.h"

extern char** environ;

namespace msp::bench {

namespace {

// A "Name:   123 kB" line of /proc/self/status, in KiB; -1 when missing.
double status_kib(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(name);
  while (std::getline(in, line)) {
    if (line.compare(0, n, name) == 0 && line.size() > n && line[n] == ':') {
      return std::stod(line.substr(n + 1));
    }
  }
  return -1;
}

// Writing 5 to clear_refs resets VmHWM to the current resident size.
bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

}  // namespace

int memory_child_main(const char* url, const char* request) {
  const Plugin& p = plugin();
  SearchPluginHandle* handle = p.open(url);
  const double idle = status_kib("VmRSS");
  const bool reset = reset_peak() && status_kib("VmHWM") <= status_kib("VmRSS") + 64;
  char* response = p.execute(handle, request);
  const std::size_t size = response == nullptr ? 0 : std::strlen(response);
  const bool ok = response != nullptr && std::strncmp(response, "{\"status\":\"ok\"", 14) == 0;
  p.free_string(response);
  const double peak = status_kib("VmHWM");
  p.drop(handle);
  std::printf("%d %.0f %.0f %d %zu\n", ok ? 1 : 0, idle, peak, reset ? 1 : 0, size);
  return ok ? 0 : 1;
}

MemoryReport measure_request_memory(const std::string& url, const std::string& request) {
  MemoryReport report;
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) {
    report.error = "pipe failed";
    return report;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::string self = "/proc/self/exe";
  std::string mode = "--memory-child";
  std::string url_arg = url;
  std::string request_arg = request;
  char* argv[] = {self.data(), mode.data(), url_arg.data(), request_arg.data(), nullptr};
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (spawned != 0) {
    close(pipe_fds[0]);
    report.error = "spawn failed";
    return report;
  }
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);

  std::istringstream fields(out);
  int ok = 0;
  int reset = 0;
  fields >> ok >> report.idle_kib >> report.peak_kib >> reset >> report.response_bytes;
  if (!fields || ok != 1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    report.error = "memory child failed: " + out;
    return report;
  }
  report.peak_reset = reset == 1;
  report.ok = true;
  return report;
}

}  // namespace msp::bench
