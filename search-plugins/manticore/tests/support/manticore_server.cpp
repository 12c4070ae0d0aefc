#include "support/manticore_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "json/writer.h"

extern char** environ;

namespace msp::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kReadyLimit = seconds(60);   // start until GET / answers
constexpr auto kStopLimit = seconds(30);    // SIGTERM until SIGKILL
constexpr auto kHelperLimit = seconds(30);  // --auth-non-interactive
constexpr int kHttpIdleLimitMs = 60'000;    // one exchange without progress
constexpr int kPortAttempts = 8;

std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string last_lines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  for (std::size_t seen = 0; start > 0 && seen <= count;) {
    --start;
    if (text[start] == '\n') ++seen;
  }
  return text.substr(start);
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

const char* env_binary() {
  const char* value = std::getenv("MANTICORE_SEARCHD");
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// --- The watcher: a shell that outlives a test program that ends abruptly.
//
// It reads lines "add PID DIR" and "del PID DIR" (PID 0 for a folder without a
// running server) until end of input, which comes when the test program is
// gone, then kills each server still listed (checking that the process with
// that id is still ours: its command line names the folder), waits a moment
// for it to end, and removes the folder.
constexpr const char* kWatcherScript = R"sh(
trap '' INT HUP PIPE
nl='
'
entries=''
while IFS= read -r line; do
  case $line in
    'add '*) entries="$entries${line#add }$nl" ;;
    'del '*) entries=$(printf '%s' "$entries" | grep -vxF -e "${line#del }")
             [ -z "$entries" ] || entries="$entries$nl" ;;
  esac
done
printf '%s' "$entries" | while read -r pid dir; do
  if [ "$pid" != 0 ] && grep -qF -e "$dir/" "/proc/$pid/cmdline" 2>/dev/null; then
    kill -9 "$pid" 2>/dev/null
    n=0
    while [ $n -lt 200 ] && [ -r "/proc/$pid/stat" ] && ! grep -q '^[0-9]* ([^)]*) Z' "/proc/$pid/stat" 2>/dev/null; do
      sleep 0.05
      n=$((n + 1))
    done
  fi
  rm -rf -- "$dir"
done
)sh";

struct Registry {
  std::mutex mutex;
  std::vector<ManticoreServer*> live;
  bool at_exit = false;
  int watcher = -1;  // our end of the watcher's input; -1 until started
  pid_t owner = 0;   // the process the watcher watches
};

Registry& registry() {
  static Registry* const r = new Registry;  // never destroyed: used from atexit
  return *r;
}

void start_watcher(Registry& r) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setpgroup(&attr, 0);  // a terminal's Ctrl-C does not reach it
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  char sh[] = "/bin/sh", dash_c[] = "-c", name[] = "msp-manticore-watcher";
  std::string script = kWatcherScript;
  char* argv[] = {sh, dash_c, script.data(), name, nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, "/bin/sh", &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(ends[1]);
  if (rc != 0) {
    ::close(ends[0]);
    std::fprintf(stderr, "[manticore_server] cannot start the watcher: %s\n", std::strerror(rc));
    return;
  }
  // Not waited for: it ends after this process, and init reaps it.
  r.watcher = ends[0];
}

void tell_watcher(const char* verb, pid_t pid, const std::string& folder) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.watcher < 0 || r.owner != ::getpid()) return;
  const std::string line = std::string(verb) + " " + std::to_string(pid) + " " + folder + "\n";
  // A broken watcher must not end the test program: MSG_NOSIGNAL, errors ignored.
  (void)::send(r.watcher, line.data(), line.size(), MSG_NOSIGNAL);
}

// --- Ports and listeners.

// Two distinct free loopback ports, each bound as port 0 and released.
bool pick_ports(int& first, int& second) {
  int fds[2] = {-1, -1};
  int ports[2] = {0, 0};
  bool ok = true;
  for (int i = 0; i < 2 && ok; ++i) {
    fds[i] = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    ok = fds[i] >= 0 && ::bind(fds[i], reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
         ::getsockname(fds[i], reinterpret_cast<sockaddr*>(&address), &length) == 0;
    if (ok) ports[i] = ntohs(address.sin_port);
  }
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  first = ports[0];
  second = ports[1];
  return ok;
}

// The socket inodes listening on TCP `port` (any address, IPv4 and IPv6).
std::set<std::string> listeners(int port) {
  std::set<std::string> out;
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, "%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_text(table));
    std::string line;
    std::getline(lines, line);  // the header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const std::size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && local.substr(colon + 1) == wanted) out.insert(inode);
    }
  }
  return out;
}

// The socket inodes among a process's open files.
std::set<std::string> sockets_of(pid_t pid) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).string();
    if (!link_ec && target.starts_with("socket:[") && target.ends_with("]")) {
      out.insert(target.substr(8, target.size() - 9));
    }
  }
  return out;
}

enum class PortState { kNotYet, kOurs, kShared };

// Whether `pid` listens on `port`, and whether anything else does. The
// listeners are read before the process's files, so a socket the server
// opens in between cannot pass for another process's.
PortState port_state(int port, pid_t pid) {
  const std::set<std::string> listening = listeners(port);
  const std::set<std::string> ours = sockets_of(pid);
  bool own = false, foreign = false;
  for (const std::string& inode : listening) (ours.contains(inode) ? own : foreign) = true;
  if (foreign) return PortState::kShared;
  return own ? PortState::kOurs : PortState::kNotYet;
}

// --- Processes.

// Forks and runs `argv`, standard input from `in_fd` (or /dev/null when -1),
// output and errors appended to `out_path`. The child gets SIGKILL when the
// calling thread ends and inherits no other descriptor. -1 on failure.
pid_t spawn(const std::vector<std::string>& args, int in_fd, const std::string& out_path, std::string& error) {
  const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (out < 0 || null_in < 0) {
    error = "cannot open " + out_path + ": " + std::strerror(errno);
    if (out >= 0) ::close(out);
    if (null_in >= 0) ::close(null_in);
    return -1;
  }
  std::vector<std::string> copies = args;
  std::vector<char*> argv;
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int input = in_fd >= 0 ? in_fd : null_in;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    ::dup2(input, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close_range(3, ~0U, 0);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) error = std::string("fork failed: ") + std::strerror(errno);
  ::close(out);
  ::close(null_in);
  return pid;
}

// Waits for the child to end within `limit`; true when it did (status set).
bool wait_for(pid_t pid, Clock::duration limit, int& status) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) {
      status = 0;
      return true;  // not our child any more: nothing left to wait for
    }
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(milliseconds(10));
  }
}

void end_process(pid_t pid, int first_signal, Clock::duration limit) {
  int status = 0;
  ::kill(pid, first_signal);
  if (first_signal == SIGKILL || !wait_for(pid, limit, status)) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

std::string exit_text(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return std::string("killed by signal ") + strsignal(WTERMSIG(status));
  return "ended";
}

// --- HTTP.

std::string base64(std::string_view in) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < in.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, in.size() - i);
    std::uint32_t block = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      block = (block << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0U);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(block >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::string percent_encoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    }
  }
  return out;
}

bool wait_socket(int fd, short events) {
  pollfd p{fd, events, 0};
  while (true) {
    const int n = ::poll(&p, 1, kHttpIdleLimitMs);
    if (n < 0 && errno == EINTR) continue;
    return n > 0;
  }
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Splits a complete answer (read until the server closed) into status and body.
HttpAnswer parse_answer(const std::string& raw) {
  HttpAnswer answer;
  const std::size_t head_end = raw.find("\r\n\r\n");
  if (!raw.starts_with("HTTP/") || head_end == std::string::npos) {
    answer.error = "no HTTP answer: " + raw.substr(0, 200);
    return answer;
  }
  const std::string head = lower(raw.substr(0, head_end));
  const std::size_t space = head.find(' ');
  answer.status = space == std::string::npos ? 0 : std::atoi(head.c_str() + space + 1);
  std::string body = raw.substr(head_end + 4);
  if (head.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::string joined;
    std::size_t pos = 0;
    while (pos < body.size()) {
      const std::size_t line_end = body.find("\r\n", pos);
      if (line_end == std::string::npos) break;
      const std::size_t size = std::strtoul(body.c_str() + pos, nullptr, 16);
      if (size == 0) break;
      joined += body.substr(line_end + 2, size);
      pos = line_end + 2 + size + 2;
    }
    body = std::move(joined);
  } else if (const std::size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
    const std::size_t length = std::strtoul(head.c_str() + at + 17, nullptr, 10);
    if (length < body.size()) body.resize(length);
  }
  answer.body = std::move(body);
  return answer;
}

HttpAnswer http_exchange(int port, const std::string& request) {
  HttpAnswer failed;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    failed.error = std::string("socket: ") + std::strerror(errno);
    return failed;
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int err = errno;
    if (err == EINPROGRESS) {
      socklen_t length = sizeof err;
      err = wait_socket(fd, POLLOUT) ? 0 : ETIMEDOUT;
      if (err == 0) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
    }
    if (err != 0) {
      failed.error = std::string("connect: ") + std::strerror(err);
      return failed;
    }
  }
  for (std::size_t sent = 0; sent < request.size();) {
    const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!wait_socket(fd, POLLOUT)) {
        failed.error = "send: no progress";
        return failed;
      }
    } else {
      failed.error = std::string("send: ") + std::strerror(errno);
      return failed;
    }
  }
  std::string raw;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      raw.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!wait_socket(fd, POLLIN)) {
        failed.error = "recv: no progress after " + std::to_string(raw.size()) + " bytes";
        return failed;
      }
    } else if (errno == ECONNRESET && !raw.empty()) {
      break;
    } else {
      failed.error = std::string("recv: ") + std::strerror(errno);
      return failed;
    }
  }
  return parse_answer(raw);
}

}  // namespace

HttpAnswer http_request(int port, std::string_view method, std::string_view target, std::string_view body,
                        std::string_view content_type, const std::optional<Credentials>& credentials) {
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                        std::to_string(port) + "\r\nConnection: close\r\n";
  if (credentials) {
    request += "Authorization: Basic " + base64(credentials->user + ":" + credentials->password) + "\r\n";
  }
  if (!body.empty() || method == "POST") {
    request += "Content-Type: " + std::string(content_type) + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n";
  }
  request += "\r\n";
  request += body;
  return http_exchange(port, request);
}

// --- The binary.

std::optional<std::string> ManticoreServer::binary() {
  const char* path = env_binary();
  if (path != nullptr && is_executable_file(path)) return std::string(path);
  return std::nullopt;
}

std::string ManticoreServer::missing_reason() {
  if (const char* path = env_binary()) {
    return std::string("no Manticore server binary: MANTICORE_SEARCHD=") + path + " is not an executable file";
  }
  return "no Manticore server binary: set MANTICORE_SEARCHD=/path/to/searchd (Manticore Search 29; none comes "
         "with the project)";
}

bool ManticoreServer::required() {
  const char* value = std::getenv("MSP_REQUIRE_SERVER");
  return env_binary() != nullptr && value != nullptr && std::string_view(value) == "1";
}

// --- Lifecycle.

ManticoreServer::ManticoreServer() = default;

ManticoreServer::~ManticoreServer() {
  // A forked copy of the test program leaves the parent's server alone.
  if (owner_ != ::getpid()) return;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.live, this);
  }
  stop();
  if (!folder_.empty()) {
    std::error_code ec;
    fs::remove_all(folder_, ec);
    tell_watcher("del", 0, folder_);
  }
}

void ManticoreServer::stop_all() {
  Registry& r = registry();
  std::vector<ManticoreServer*> live;
  {
    std::lock_guard lock(r.mutex);
    if (r.owner != ::getpid()) return;
    live = r.live;
  }
  for (ManticoreServer* server : live) {
    server->stop();
    std::error_code ec;
    fs::remove_all(server->folder_, ec);
    tell_watcher("del", 0, server->folder_);
    server->folder_.clear();
  }
}

ManticoreServer& ManticoreServer::with_auth(std::string user, std::string password) {
  credentials_ = Credentials{std::move(user), std::move(password)};
  return *this;
}

ManticoreServer& ManticoreServer::with_binary(std::string path) {
  binary_override_ = std::move(path);
  return *this;
}

ManticoreServer& ManticoreServer::with_ports(int http_port, int mysql_port) {
  http_port_ = http_port;
  mysql_port_ = mysql_port;
  return *this;
}

::testing::AssertionResult ManticoreServer::prepare_folder() {
  Registry& r = registry();
  {
    std::lock_guard lock(r.mutex);
    if (r.owner != ::getpid()) {
      // First use in this process, or a forked copy: the inherited watcher
      // and instances belong to the parent.
      if (r.watcher >= 0) ::close(r.watcher);
      r.watcher = -1;
      r.live.clear();
      r.owner = ::getpid();
      start_watcher(r);
    }
    if (!r.at_exit) {
      std::atexit(&ManticoreServer::stop_all);
      r.at_exit = true;
    }
  }
  owner_ = ::getpid();
  std::string pattern = ::testing::TempDir() + "msp-manticore-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    return ::testing::AssertionFailure() << "mkdtemp " << pattern << ": " << std::strerror(errno);
  }
  folder_ = pattern;
  tell_watcher("add", 0, folder_);
  {
    std::lock_guard lock(r.mutex);
    r.live.push_back(this);
  }
  std::error_code ec;
  fs::create_directory(folder_ + "/data", ec);
  if (ec) return ::testing::AssertionFailure() << "cannot create " << folder_ << "/data: " << ec.message();
  return ::testing::AssertionSuccess();
}

void ManticoreServer::write_config() const {
  std::ofstream file(folder_ + "/manticore.conf", std::ios::trunc);
  file << "searchd {\n"
       << "    listen    = 127.0.0.1:" << http_port_ << ":http\n"
       << "    listen    = 127.0.0.1:" << mysql_port_ << ":mysql41\n"
       << "    pid_file  = " << folder_ << "/searchd.pid\n"
       << "    log       = " << folder_ << "/searchd.log\n"
       << "    query_log = " << folder_ << "/query.log\n"
       // SQL statements too (CREATE, ALTER, ...), not only searches.
       << "    query_log_commands = 1\n"
       << "    data_dir  = " << folder_ << "/data\n"
       << "    buddy_path =\n"
       << "    telemetry = 0\n";
  if (credentials_) {
    file << "    auth = 1\n"
         << "    auth_password_policy = LOW\n"
         << "    auth_password_min_length = 6\n";
  }
  file << "}\n";
}

::testing::AssertionResult ManticoreServer::launch() {
  write_config();
  std::string error;
  const pid_t pid =
      spawn({binary_, "--config", folder_ + "/manticore.conf", "--nodetach"}, -1, folder_ + "/searchd.out", error);
  if (pid < 0) return ::testing::AssertionFailure() << error;
  pid_ = pid;
  tell_watcher("add", pid_, folder_);
  tell_watcher("del", 0, folder_);
  return ::testing::AssertionSuccess();
}

void ManticoreServer::reap(int signal_number) {
  if (pid_ <= 0) return;
  if (owner_ != ::getpid()) {
    pid_ = -1;  // the parent's server, in a forked copy
    return;
  }
  end_process(pid_, signal_number, kStopLimit);
  tell_watcher("add", 0, folder_);
  tell_watcher("del", pid_, folder_);
  pid_ = -1;
}

// Empty when the server answers; `collision` when another listener shares a port.
std::string ManticoreServer::wait_until_ready(bool& collision) {
  collision = false;
  bool shared_before = false;
  const auto deadline = Clock::now() + kReadyLimit;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      tell_watcher("add", 0, folder_);
      tell_watcher("del", pid_, folder_);
      pid_ = -1;
      // A port that another process holds without sharing it (a listener,
      // or a connection's own end) makes the server fail to bind: that is a
      // collision too.
      for (const int port : {http_port_, mysql_port_}) {
        if (!listeners(port).empty()) {
          collision = true;
          return "another process listens on port " + std::to_string(port);
        }
      }
      if (lower(server_log()).find("address already in use") != std::string::npos) {
        collision = true;
        return "a port is in use: " + last_lines(server_log(), 3);
      }
      return "searchd " + exit_text(status) + " before answering:\n" + last_lines(server_log(), 15);
    }
    const PortState http = port_state(http_port_, pid_), mysql = port_state(mysql_port_, pid_);
    const bool shared = http == PortState::kShared || mysql == PortState::kShared;
    // Seen twice in a row: a socket closing at that moment is not a collision.
    if (shared && shared_before) {
      collision = true;
      return "another process listens on port " + std::to_string(http == PortState::kShared ? http_port_ : mysql_port_);
    }
    shared_before = shared;
    if (http == PortState::kOurs && mysql == PortState::kOurs && http_request(http_port_, "GET", "/").status > 0) {
      return {};
    }
    std::this_thread::sleep_for(milliseconds(20));
  }
  return "searchd did not answer GET / within " + std::to_string(kReadyLimit.count()) + " s:\n" +
         last_lines(server_log(), 15);
}

::testing::AssertionResult ManticoreServer::start() {
  if (running()) return ::testing::AssertionSuccess();
  if (!binary_override_.empty()) {
    binary_ = binary_override_;
  } else if (const std::optional<std::string> found = binary()) {
    binary_ = *found;
  } else {
    return ::testing::AssertionFailure() << missing_reason();
  }
  const bool first = folder_.empty();
  if (first) {
    if (auto prepared = prepare_folder(); !prepared) return prepared;
  }
  for (int attempt = 1;; ++attempt) {
    if (first && (http_port_ == 0 || attempt > 1) && !pick_ports(http_port_, mysql_port_)) {
      return ::testing::AssertionFailure() << "cannot find free loopback ports: " << std::strerror(errno);
    }
    if (auto launched = launch(); !launched) return launched;
    bool collision = false;
    const std::string problem = wait_until_ready(collision);
    if (problem.empty()) break;
    reap(SIGKILL);
    // Only a first start may move to other ports; a restart keeps its own.
    if (!collision || !first || attempt == kPortAttempts) {
      return ::testing::AssertionFailure() << problem << " (folder " << folder_ << ")";
    }
  }
  // The server writes data/auth.json itself; the user is created once per folder.
  if (credentials_ && !user_created_) {
    if (auto created = create_user(); !created) return created;
    user_created_ = true;
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult ManticoreServer::create_user() {
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return ::testing::AssertionFailure() << "pipe: " << std::strerror(errno);
  std::string error;
  const pid_t pid = spawn({binary_, "--config", folder_ + "/manticore.conf", "--auth-non-interactive"}, in[0],
                          folder_ + "/auth.out", error);
  ::close(in[0]);
  const std::string& password = credentials_->password;
  const std::string input = credentials_->user + "\n" + password + "\n" + password + "\n";
  if (pid > 0) (void)!::write(in[1], input.data(), input.size());
  ::close(in[1]);
  if (pid < 0) return ::testing::AssertionFailure() << error;
  int status = 0;
  if (!wait_for(pid, kHelperLimit, status)) {
    end_process(pid, SIGKILL, kHelperLimit);
    return ::testing::AssertionFailure() << "searchd --auth-non-interactive did not finish";
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return ::testing::AssertionFailure() << "searchd --auth-non-interactive " << exit_text(status) << ":\n"
                                         << last_lines(read_text(folder_ + "/auth.out"), 10);
  }
  const HttpAnswer check = http("GET", "/");
  if (check.status != 200) {
    return ::testing::AssertionFailure() << "user " << credentials_->user << " is not accepted: " << check.status << " "
                                         << check.body << check.error;
  }
  return ::testing::AssertionSuccess();
}

void ManticoreServer::stop() { reap(SIGTERM); }

void ManticoreServer::kill() { reap(SIGKILL); }

::testing::AssertionResult ManticoreServer::restart() {
  stop();
  return start();
}

// --- Talking to it.

std::string ManticoreServer::url() const { return "http://127.0.0.1:" + std::to_string(http_port_); }

std::string ManticoreServer::plugin_config() const {
  std::string out;
  {
    json::Writer w(out);  // the text is complete once the writer is gone
    w.begin_object();
    if (credentials_) {
      w.key("password");
      w.string(credentials_->password);
    }
    w.key("url");
    w.string(url());
    if (credentials_) {
      w.key("username");
      w.string(credentials_->user);
    }
    w.end_object();
  }
  return out;
}

HttpAnswer ManticoreServer::http(std::string_view method, std::string_view target, std::string_view body,
                                 std::string_view content_type) const {
  return http_request(http_port_, method, target, body, content_type, credentials_);
}

HttpAnswer ManticoreServer::sql(std::string_view statement) const {
  return http("POST", "/sql?mode=raw", "query=" + percent_encoded(statement), "application/x-www-form-urlencoded");
}

std::string ManticoreServer::query_log() const { return read_text(folder_ + "/query.log"); }

std::string ManticoreServer::server_log() const {
  return read_text(folder_ + "/searchd.log") + read_text(folder_ + "/searchd.out");
}

}  // namespace msp::testing
