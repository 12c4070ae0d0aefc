#include "transport/transfer.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstdint>

#include "transport/answer.h"
#include "transport/failure_cause.h"
#include "transport/request_url.h"

namespace msp::transport {

namespace {

using Clock = std::chrono::steady_clock;

// Margin of libcurl's own whole-transfer limit over ours: it only backs up the
// deadlines enforced in Transfer::run.
constexpr std::chrono::milliseconds kBackstopSlack{1'000};
// A Content-Length larger than this is not trusted for reserving memory up front.
constexpr std::uint64_t kMaxReserve = std::uint64_t{64} << 20;
// The largest request text or answer buffer a Transfer keeps for the next request.
constexpr std::size_t kKeptBuffer = std::size_t{64} << 10;
// One connection per Transfer: the one the last exchange ended on, which is
// the one checked before the next exchange.
constexpr long kKeptConnections = 1;

// What the callbacks learn about the exchange under way.
struct Progress {
  CURL* easy = nullptr;
  std::chrono::milliseconds body_limit{};
  std::uint64_t max_body = 0;
  Clock::time_point head_deadline;
  Clock::time_point body_deadline;
  std::string body;
  AnswerText* reader = nullptr;   // reads the body of a successful answer as it comes
  bool to_reader = false;         // the body under way goes to it
  std::uint64_t received = 0;     // bytes of the body under way
  std::size_t max_memory = 0;     // the ceiling of a body's memory budget
  long status = 0;              // of the head being read or last read
  bool head_done = false;       // the head of a non-1xx answer is complete
  bool has_location = false;    // the current head carries a Location header
  std::string location;
  bool redirect_pending = false;  // the last complete head was a 3xx with Location
  bool redirect_usable = true;    // ... and its target can be requested
  std::uint64_t content_length = 0;
  long redirects_at_head = 0;  // redirects libcurl had followed when the current head began
  bool awaiting_answer = false;  // a request went out and no line of its answer has come back
  bool resend_refused = false;   // libcurl was stopped from sending a request once more
  bool request_sent = false;     // a request went out on a connection
  bool head_started = false;     // a status line of the final answer arrived
  bool too_large = false;        // the body passed the size limit, or its length announced that
  bool out_of_memory = false;    // a callback could not keep what arrived
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

// Status line "HTTP/x.y NNN ..." -> NNN, 0 when unreadable.
long status_of(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return 0;
  std::string_view rest = line.substr(space + 1);
  long code = 0;
  std::from_chars(rest.data(), rest.data() + std::min<std::size_t>(rest.size(), 3), code);
  return code;
}

void end_of_head(Progress& p) {
  if (p.status >= 100 && p.status < 200) return;  // interim answer; the real head follows
  p.head_done = true;
  p.body_deadline = Clock::now() + p.body_limit;
  p.redirect_pending = p.status >= 300 && p.status < 400 && p.has_location;
  if (p.redirect_pending) {
    char* current = nullptr;
    curl_easy_getinfo(p.easy, CURLINFO_EFFECTIVE_URL, &current);
    p.redirect_usable = usable_redirect_target(current, p.location);
  } else if (p.reader != nullptr && is_success(p.status) && p.content_length <= p.max_body) {
    p.to_reader = true;
    const auto announced = static_cast<std::size_t>(p.content_length);
    p.reader->begin(announced, answer_memory_budget(announced, p.max_memory));
  } else if (p.content_length > 0 && p.content_length <= p.max_body) {
    p.body.reserve(static_cast<std::size_t>(std::min(p.content_length, kMaxReserve)));
  }
}

// A final answer that announces a body past the limit is not read at all.
bool announces_too_much(const Progress& p) {
  return p.head_done && !p.redirect_pending && p.content_length > p.max_body;
}

// libcurl hands over one complete header line at a time, the status line and
// the empty line that ends the head included, for every answer it reads.
void read_header_line(Progress& p, std::string_view line) {
  p.awaiting_answer = false;
  if (line.starts_with("HTTP/")) {
    curl_easy_getinfo(p.easy, CURLINFO_REDIRECT_COUNT, &p.redirects_at_head);
    p.status = status_of(line);
    p.head_started = p.status < 100 || p.status >= 200;
    p.head_done = false;
    p.has_location = false;
    p.location.clear();
    p.redirect_pending = false;
    p.redirect_usable = true;
    p.content_length = 0;
    p.body.clear();
    p.to_reader = false;
    p.received = 0;
  } else if (line == "\r\n" || line == "\n") {
    end_of_head(p);
  } else if (starts_with_nocase(line, "location:")) {
    p.has_location = true;
    p.location = trim(line.substr(9));
  } else if (starts_with_nocase(line, "content-length:")) {
    const std::string_view value = trim(line.substr(15));
    std::from_chars(value.data(), value.data() + value.size(), p.content_length);
  }
}

// The callbacks run inside libcurl's C code, which no exception may cross; a
// short count makes libcurl abort the transfer instead.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  Progress& p = *static_cast<Progress*>(user);
  try {
    read_header_line(p, std::string_view(data, n));
  } catch (...) {
    p.out_of_memory = true;
    return 0;
  }
  if (announces_too_much(p)) {
    p.too_large = true;
    return 0;
  }
  return n;
}

// Past the size limit the transfer is aborted; libcurl then closes the
// connection instead of keeping it with the rest of the body unread.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  Progress& p = *static_cast<Progress*>(user);
  if (n > p.max_body - p.received) {
    p.too_large = true;
    return 0;
  }
  p.received += n;
  try {
    if (p.to_reader) {
      p.reader->piece(std::string_view(data, n),
                      answer_memory_budget(static_cast<std::size_t>(p.received), p.max_memory));
    } else {
      p.body.append(data, n);
    }
  } catch (...) {
    p.out_of_memory = true;
    return 0;
  }
  return n;
}

// libcurl calls this right before each request it sends: the first one and
// the request of each redirect it follows, which comes after the head of the
// redirect answer. When a kept connection ends before a line of the answer,
// libcurl would send the request once more on a new connection; the server
// may have carried it out already, so that second sending is refused and the
// exchange fails.
int on_request(void* user, char*, char*, int, int) {
  Progress& p = *static_cast<Progress*>(user);
  if (p.awaiting_answer) {
    p.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  p.awaiting_answer = true;
  p.request_sent = true;
  p.head_started = false;
  return CURL_PREREQFUNC_OK;
}

// Once libcurl follows a redirect, the next head is awaited under the head
// limit that has been running since the start, until its status line arrives.
// libcurl follows only a redirect answer whose head is complete, so without
// one there is nothing to ask it.
void note_redirects(Progress& p) {
  if (!p.redirect_pending) return;
  long redirects = 0;
  curl_easy_getinfo(p.easy, CURLINFO_REDIRECT_COUNT, &redirects);
  if (redirects > p.redirects_at_head) p.head_done = false;
}

int poll_timeout_ms(Clock::duration left) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::clamp<std::int64_t>(ms, 1, 1'000'000));
}

TransferFailure classify(const Progress& p, CURLcode code) {
  if (p.resend_refused) return TransferFailure::kSend;
  if (code == CURLE_TOO_MANY_REDIRECTS) return TransferFailure::kRedirect;
  if (p.redirect_pending && !p.redirect_usable) return TransferFailure::kRedirect;
  // A connection that ends inside the head can still count as a finished
  // transfer for libcurl; without a complete head there is no answer.
  if (!p.head_done) return TransferFailure::kSend;
  return code == CURLE_OK ? TransferFailure::kNone : TransferFailure::kBody;
}

bool set_fixed_options(CURL* easy, const Limits& limits, const std::string& no_proxy, const RootStore& roots) {
  const long max_age_s =
      static_cast<long>(std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::seconds>(limits.idle).count()));
  const long backstop_ms = static_cast<long>((limits.head + limits.body + kBackstopSlack).count());

  bool ok = true;
  auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  // Custom Authorization headers stay with the first host and port.
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_MAXAGE_CONN, max_age_s);
  set(CURLOPT_TIMEOUT_MS, backstop_ms);
  // Verified TLS against the client's roots only; nothing of the system's store
  // (no CA file or path, not even libcurl's compiled-in defaults).
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  ok = ok && roots.apply(easy);
  // Set explicitly, like the proxy of each request, so that libcurl never reads
  // the environment itself.
  set(CURLOPT_NOPROXY, no_proxy.c_str());
  // The answer of a proxy's CONNECT is not the answer's head.
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_PREREQFUNCTION, &on_request);
  return ok;
}

CURLM* make_multi() {
  CURLM* multi = curl_multi_init();
  if (multi != nullptr && curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return nullptr;
  }
  return multi;
}

// A kept connection is fit for the next request only while nothing has come in
// on it: pending bytes answer no request of ours (a stray answer, a 408 before
// closing), and an end of stream or an error means the server is gone. One
// poll without waiting.
bool quiet(curl_socket_t socket) {
  pollfd fd{socket, POLLIN | POLLRDHUP, 0};
  int n = 0;
  do {
    n = ::poll(&fd, 1, 0);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

// The phase and words of a failure (see failure_cause.h), read from the easy
// handle before it serves another exchange.
FaultReading reading_of(CURL* easy, const char* library_text, const Limits& limits, TransferFailure failure,
                     const Progress& p, CURLcode code, bool deadline_passed) {
  ExchangeFault fault;
  fault.code = code;
  fault.deadline = deadline_passed;
  fault.connected = p.request_sent;
  fault.head_started = p.head_started;
  fault.resend_refused = p.resend_refused;
  fault.too_large = p.too_large;
  fault.out_of_memory = p.out_of_memory;
  fault.unusable_redirect = p.redirect_pending && !p.redirect_usable;
  curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &fault.os_errno);
  curl_easy_getinfo(easy, CURLINFO_SSL_VERIFYRESULT, &fault.verify_result);
  fault.library_text = library_text;
  return read_fault(failure, fault, limits);
}

}  // namespace

std::unique_ptr<Transfer> Transfer::create(const Limits& limits, const std::string& no_proxy,
                                           const RootStore& roots) {
  CURLM* multi = make_multi();
  CURL* easy = curl_easy_init();
  if (multi == nullptr || easy == nullptr || !set_fixed_options(easy, limits, no_proxy, roots)) {
    if (easy != nullptr) curl_easy_cleanup(easy);
    if (multi != nullptr) curl_multi_cleanup(multi);
    return nullptr;
  }
  std::unique_ptr<Transfer> transfer(new Transfer(multi, easy, limits, roots));
  if (curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->library_text_) != CURLE_OK) return nullptr;
  return transfer;
}

Transfer::Transfer(CURLM* multi, CURL* easy, const Limits& limits, RootStore roots)
    : multi_(multi), easy_(easy), limits_(limits), roots_(std::move(roots)) {}

Transfer::~Transfer() {
  // The easy handle is never attached between runs; the multi handle closes the
  // connections it keeps.
  curl_easy_cleanup(easy_);
  curl_multi_cleanup(multi_);
}

bool Transfer::renew_connections() {
  CURLM* fresh = make_multi();
  if (fresh == nullptr) return false;
  curl_multi_cleanup(multi_);  // closes the connections it keeps
  multi_ = fresh;
  kept_ = CURL_SOCKET_BAD;
  renew_ = false;
  return true;
}

void Transfer::give_back(std::string body) {
  if (body.capacity() <= kKeptBuffer) spare_body_ = std::move(body);
}

TransferResult Transfer::run(const TransferRequest& request) {
  TransferResult result = exchange(request);
  if (request_text_.capacity() > kKeptBuffer) std::string().swap(request_text_);
  return result;
}

TransferResult Transfer::exchange(const TransferRequest& request) {
  TransferResult result;
  if ((renew_ || (kept_ != CURL_SOCKET_BAD && !quiet(kept_))) && !renew_connections()) {
    result.failure = TransferFailure::kSend;
    result.phase = TransportPhase::kBuild;
    if (request.name_cause) result.cause = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
    return result;
  }
  library_text_[0] = '\0';

  Progress p;
  p.easy = easy_;
  p.body_limit = limits_.body;
  p.max_body = limits_.max_body_bytes;
  p.body = std::move(spare_body_);
  p.body.clear();
  p.reader = request.reader != nullptr && request.reader->reads_pieces() ? request.reader : nullptr;
  p.max_memory = limits_.max_answer_memory;

  if (url_ != request.url) {
    url_.clear();
    if (curl_easy_setopt(easy_, CURLOPT_URL, request.url) == CURLE_OK) url_ = request.url;
  }
  curl_easy_setopt(easy_, CURLOPT_PROXY, request.proxy);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request.headers);
  // Sent in one piece with its length; an empty body still needs a non-null pointer,
  // or libcurl would read the body from its read callback.
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
  curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &p);
  curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &p);
  curl_easy_setopt(easy_, CURLOPT_PREREQDATA, &p);

  p.head_deadline = Clock::now() + limits_.head;
  if (const CURLMcode added = curl_multi_add_handle(multi_, easy_); added != CURLM_OK) {
    result.failure = TransferFailure::kSend;
    result.phase = TransportPhase::kBuild;
    if (request.name_cause) result.cause = curl_multi_strerror(added);
    return result;
  }

  bool finished = false;
  bool deadline_passed = false;
  CURLcode code = CURLE_OK;
  CURLMcode driving = CURLM_OK;  // a failure of the multi handle itself
  while (true) {
    int running = 0;
    if (driving = curl_multi_perform(multi_, &running); driving != CURLM_OK) break;
    note_redirects(p);
    int queued = 0;
    if (CURLMsg* msg = curl_multi_info_read(multi_, &queued); msg != nullptr && msg->msg == CURLMSG_DONE) {
      code = msg->data.result;
      finished = true;
      break;
    }
    if (running == 0) break;
    const Clock::time_point deadline = p.head_done ? p.body_deadline : p.head_deadline;
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      deadline_passed = true;
      break;
    }
    if (driving = curl_multi_poll(multi_, nullptr, 0, poll_timeout_ms(deadline - now), nullptr);
        driving != CURLM_OK) {
      break;
    }
  }
  // The connection libcurl keeps, asked for while the transfer is still
  // attached (CURL_SOCKET_BAD when none is kept).
  curl_socket_t kept = CURL_SOCKET_BAD;
  if (finished) curl_easy_getinfo(easy_, CURLINFO_ACTIVESOCKET, &kept);
  // Detaching a transfer that has not finished closes its connection, so a
  // half-read answer never reaches the next request.
  curl_multi_remove_handle(multi_, easy_);
  curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));

  if (!finished) {
    result.failure = p.head_done ? TransferFailure::kBody : TransferFailure::kSend;
  } else {
    result.failure = classify(p, code);
  }
  if (result.failure != TransferFailure::kNone) {
    FaultReading reading = reading_of(easy_, library_text_, limits_, result.failure, p, code, deadline_passed);
    result.phase = reading.phase;
    if (request.name_cause) {
      result.cause = driving != CURLM_OK ? std::string(curl_multi_strerror(driving)) : std::move(reading.cause);
    }
    // Nothing of a failed exchange is trusted for the next one, not even a
    // connection kept from a redirect on the way.
    kept_ = CURL_SOCKET_BAD;
    renew_ = true;
    return result;
  }
  curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &result.status);
  result.body = std::move(p.body);
  result.read_as_it_came = p.to_reader;
  result.body_bytes = static_cast<std::size_t>(p.received);
  // Manticore closes the connection after an error answer without announcing
  // it, and a request sent there meanwhile would be lost on the way: only the
  // connection of a successful answer is reused.
  if (result.status >= 200 && result.status < 300) {
    kept_ = kept;
  } else {
    kept_ = CURL_SOCKET_BAD;
    renew_ = true;
  }
  return result;
}

}  // namespace msp::transport
