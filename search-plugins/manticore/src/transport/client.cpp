#include "transport/client.h"

#include <curl/curl.h>

#include <array>
#include <exception>
#include <optional>
#include <new>
#include <utility>

#include "json/writer.h"
#include "transport/answer.h"
#include "transport/base64.h"
#include "transport/curl_process.h"
#include "transport/failure_text.h"
#include "transport/proxy.h"
#include "transport/request_url.h"
#include "transport/root_store.h"
#include "transport/sql_form.h"
#include "transport/transfer.h"
#include "transport/transfer_pool.h"

namespace msp::transport {

namespace {

// The header lines of one request, owned for its duration.
class HeaderList {
 public:
  HeaderList() = default;
  ~HeaderList() { curl_slist_free_all(list_); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;

  void add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list_, line.c_str());
    if (grown == nullptr) {
      ok_ = false;
    } else {
      list_ = grown;
    }
  }
  bool ok() const { return ok_; }
  curl_slist* get() const { return list_; }

 private:
  curl_slist* list_ = nullptr;
  bool ok_ = true;
};

// The settings that cannot be used together, and a token that cannot go
// into a header as it is.
constexpr std::string_view kTokenBesideUser = R"("bearer_token" cannot be combined with "username" or "password")";
constexpr std::string_view kTokenBesideUserInfo = R"("bearer_token" cannot be combined with user information in "url")";
constexpr std::string_view kNotAToken =
    R"("bearer_token" must be letters, digits and "-._~+/", then "=" padding only)";

// RFC 6750's b64token: 1*( ALPHA / DIGIT / "-" / "." / "_" / "~" / "+" / "/" ) *"=".
// Nothing else can break the header line or be read as a second credential.
bool is_token(std::string_view token) {
  const std::size_t end = token.find_last_not_of('=');
  if (end == std::string_view::npos) return false;
  for (const char c : token.substr(0, end + 1)) {
    const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && std::string_view("-._~+/").find(c) == std::string_view::npos) return false;
  }
  return true;
}

Status check_credentials(const ClientConfig& config) {
  if (!config.bearer_token) return {};
  if (config.username || config.password) return fail(std::string(kTokenBesideUser));
  if (!is_token(*config.bearer_token)) return fail(std::string(kNotAToken));
  return {};
}

// Every occurrence of `secret` in `text` replaced.
void redact(std::string& text, std::string_view secret) {
  constexpr std::string_view kRedacted = "<redacted>";
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + kRedacted.size())) {
    text.replace(at, secret.size(), kRedacted);
  }
}

// The url and header lines of one kind of request: the same for every request
// of that path and content type, so the plugin's own endpoints are prepared
// once per client instead of parsed and allocated for each request.
struct Endpoint {
  Result<RequestUrl> url;
  HeaderList headers;
};

// The header lines every request carries: the url's own user information goes
// first, then the configured user.
void add_headers(HeaderList& headers, std::string_view content_type, const RequestUrl& url,
                 const std::optional<std::string>& configured_authorization) {
  headers.add("Content-Type: " + std::string(content_type));
  if (url.authorization) headers.add("Authorization: " + *url.authorization);
  if (configured_authorization) headers.add(*configured_authorization);
  headers.add("Accept: */*");
  headers.add("Expect:");  // no 100-continue round trip before the body
}

std::string joined_url(const ClientConfig& config, std::string_view path) {
  std::string joined;
  joined.reserve(config.base_url.size() + path.size());
  joined.append(config.base_url).append(path);
  return joined;
}

void prepare(Endpoint& e, const ClientConfig& config, std::string_view path, std::string_view content_type,
             const std::optional<std::string>& configured_authorization) {
  e.url = resolve_request_url(joined_url(config, path), config.error_detail);
  if (e.url) add_headers(e.headers, content_type, *e.url, configured_authorization);
}

// The endpoints a client keeps for its whole life are made whole or not at
// all: a header list cut short by a lack of memory would fail every request
// of the handle, so it fails the client's creation instead.
void prepare_kept(Endpoint& e, const ClientConfig& config, std::string_view path, std::string_view content_type,
                  const std::optional<std::string>& configured_authorization) {
  prepare(e, config, path, content_type, configured_authorization);
  if (!e.headers.ok()) throw std::bad_alloc();
}

struct Kind {
  std::string_view path;
  std::string_view content_type;
};
constexpr std::string_view kJson = "application/json";
constexpr std::string_view kForm = "application/x-www-form-urlencoded";
constexpr std::string_view kNdjson = "application/x-ndjson";
// Every path and content type the operations send.
constexpr std::array<Kind, 6> kPreparedKinds = {{
    {"/search", kJson},
    {"/replace", kJson},
    {"/update", kJson},
    {"/delete", kJson},
    {"/sql?mode=raw", kForm},
    {"/bulk", kNdjson},
}};

// The document of a call made without an AnswerText, which always reads one.
Result<json::Document> read(Result<std::optional<json::Document>> answer) {
  if (!answer) return propagate(answer);
  return std::move(**answer);
}

}  // namespace

struct ManticoreClient::Impl {
  Impl(ClientConfig c, Limits l, ProxySettings p, RootStore r)
      : config(std::move(c)),
        proxies(std::move(p)),
        max_answer_memory(l.max_answer_memory),
        roots(std::move(r)),
        pool(l.idle,
             [l, no_proxy = proxies.no_proxy, trusted = roots] { return Transfer::create(l, no_proxy, trusted); }) {
    if (config.bearer_token) {
      configured_authorization = "Authorization: Bearer " + *config.bearer_token;
    } else if (config.username) {
      configured_authorization =
          "Authorization: " + basic_authorization(*config.username, config.password.value_or(""));
    }
    for (std::size_t i = 0; i < kPreparedKinds.size(); ++i) {
      prepare_kept(prepared[i], config, kPreparedKinds[i].path, kPreparedKinds[i].content_type,
                   configured_authorization);
    }
  }

  // The prepared endpoint of this path and content type, if there is one.
  const Endpoint* find(std::string_view path, std::string_view content_type) const {
    for (std::size_t i = 0; i < kPreparedKinds.size(); ++i) {
      if (kPreparedKinds[i].path == path && kPreparedKinds[i].content_type == content_type) return &prepared[i];
    }
    return nullptr;
  }

  // The shared step of every call: POSTs the body (`json` written as compact
  // text into the transfer's own buffer, else `text`), reads and checks the
  // answer; an answer read but refused goes to `refused` when there is one.
  // No failure text shows the bearer token.
  Result<std::optional<json::Document>> send(std::string_view path, std::string_view content_type,
                                             AnswerText* taker, const json::Value* json, std::string_view text,
                                             json::Document* refused = nullptr) {
    Result<std::optional<json::Document>> result = exchange(path, content_type, taker, json, text, refused);
    if (!result && config.bearer_token) redact(result.error().message, *config.bearer_token);
    return result;
  }
  Result<std::optional<json::Document>> exchange(std::string_view path, std::string_view content_type,
                                                 AnswerText* taker, const json::Value* json, std::string_view text,
                                                 json::Document* refused);
  // `text`, and with error_detail ": " and the cause.
  std::string explained(std::string text, std::string_view cause) const {
    if (config.error_detail) text.append(": ").append(cause);
    return text;
  }

  const ClientConfig config;
  const ProxySettings proxies;
  const std::size_t max_answer_memory;
  const RootStore roots;  // before the pool: its transfers verify against it
  std::optional<std::string> configured_authorization;  // whole header line
  std::array<Endpoint, kPreparedKinds.size()> prepared;
  TransferPool pool;
};

Result<std::unique_ptr<ManticoreClient>> ManticoreClient::create(ClientConfig config, Limits limits) {
  if (Status usable = check_credentials(config); !usable) return propagate(usable);
  if (!curl_process_ready()) return fail(builder_error());
  try {
    Result<RootStore> roots = config.ca_file ? RootStore::with_file(*config.ca_file) : RootStore::builtin();
    if (!roots) return propagate(roots);
    auto impl =
        std::make_unique<Impl>(std::move(config), limits, proxy_settings_from_environment(), std::move(*roots));
    // The url's user information would go as a second credential beside the token.
    const Result<RequestUrl>& base = impl->prepared.front().url;
    if (impl->config.bearer_token && base && base->authorization) return fail(std::string(kTokenBesideUserInfo));
    // A first Transfer proves that libcurl takes every fixed option, and is kept.
    std::unique_ptr<Transfer> first = impl->pool.acquire();
    if (!first) return fail(builder_error());
    impl->pool.release(std::move(first));
    return std::unique_ptr<ManticoreClient>(new ManticoreClient(std::move(impl)));
  } catch (const std::exception&) {
    // The reaper thread could not be started, or memory ran out.
    return fail(builder_error());
  }
}

ManticoreClient::ManticoreClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ManticoreClient::~ManticoreClient() = default;

const ClientConfig& ManticoreClient::config() const { return impl_->config; }

Result<json::Document> ManticoreClient::post_json(std::string_view path, const json::Value& body) const {
  return read(impl_->send(path, kJson, nullptr, &body, {}));
}

Result<std::optional<json::Document>> ManticoreClient::post_json(std::string_view path, const json::Value& body,
                                                                 AnswerText& text) const {
  return impl_->send(path, kJson, &text, &body, {});
}

Result<json::Document> ManticoreClient::post_sql(std::string_view statement) const {
  return send_request("/sql?mode=raw", sql_form_body(statement), kForm);
}

Result<json::Document> ManticoreClient::post_ndjson(std::string_view path, std::string_view lines,
                                                    json::Document* refused) const {
  return read(impl_->send(path, kNdjson, nullptr, nullptr, lines, refused));
}

Result<json::Document> ManticoreClient::send_request(std::string_view path, std::string_view body,
                                                     std::string_view content_type) const {
  return read(impl_->send(path, content_type, nullptr, nullptr, body));
}

Result<std::optional<json::Document>> ManticoreClient::send_request(std::string_view path, std::string_view body,
                                                                    std::string_view content_type,
                                                                    AnswerText& text) const {
  return impl_->send(path, content_type, &text, nullptr, body);
}

Result<std::optional<json::Document>> ManticoreClient::Impl::exchange(std::string_view path,
                                                                      std::string_view content_type,
                                                                      AnswerText* taker, const json::Value* json,
                                                                      std::string_view text, json::Document* refused) {
  const Endpoint* endpoint = find(path, content_type);
  Endpoint own;
  if (endpoint == nullptr) {
    prepare(own, config, path, content_type, configured_authorization);
    endpoint = &own;
  }
  if (!endpoint->url) return propagate(endpoint->url);
  const RequestUrl& url = *endpoint->url;
  // Nothing went out when the machinery itself is missing.
  auto not_sent = [&](std::string_view cause) {
    return fail(
        PluginError::transport(TransportPhase::kBuild, explained(failure_for_url(FailureText::kSending, url.url), cause)));
  };
  if (!endpoint->headers.ok()) return not_sent("out of memory");

  std::unique_ptr<Transfer> transfer = pool.acquire();
  if (!transfer) return not_sent("no connection can be set up");
  if (json != nullptr) {
    std::string& written = transfer->request_text();
    json::write(*json, written);
    text = written;
  }
  const TransferRequest request{url.url.c_str(), url.https ? proxies.https.c_str() : proxies.http.c_str(),
                                endpoint->headers.get(), text, config.error_detail, taker};
  TransferResult answer = transfer->run(request);
  if (answer.failure != TransferFailure::kNone) {
    pool.release(std::move(transfer));
    std::string said;
    switch (answer.failure) {
      case TransferFailure::kSend:
        said = explained(failure_for_url(FailureText::kSending, url.url), answer.cause);
        break;
      case TransferFailure::kRedirect:
        said = explained(failure_for_url(FailureText::kRedirect, url.url), answer.cause);
        break;
      default:
        said = explained(failure_text(FailureText::kDecoding), answer.cause);
        break;
    }
    return fail(PluginError::transport(answer.phase, std::move(said)));
  }
  std::optional<Result<json::Document>> read_already;  // the reader's ending, as a reading of the text
  if (answer.read_as_it_came) {
    AnswerText::Ending ending = taker->end(answer_memory_budget(answer.body_bytes, max_answer_memory));
    switch (ending.kind) {
      case AnswerText::Ending::Kind::made:
        transfer->give_back(std::move(answer.body));
        pool.release(std::move(transfer));
        return std::optional<json::Document>();
      case AnswerText::Ending::Kind::text:
        answer.body = std::move(ending.text);
        break;
      case AnswerText::Ending::Kind::document:
        read_already.emplace(std::move(ending.document));
        break;
      case AnswerText::Ending::Kind::unreadable:
        read_already.emplace(
            fail(undecodable(config.error_detail, answer.status, answer.body_bytes == 0, ending.cause)));
        break;
    }
  }
  const std::size_t budget = answer_memory_budget(answer.body.size(), max_answer_memory);
  if (!answer.read_as_it_came && taker != nullptr && is_success(answer.status) && taker->take(answer.body, budget)) {
    transfer->give_back(std::move(answer.body));
    pool.release(std::move(transfer));
    return std::optional<json::Document>();
  }
  Result<json::Document> parsed =
      read_already ? std::move(*read_already)
                   : read_answer(std::move(answer.body), budget, config.error_detail, answer.status);
  // A server that sends what cannot be read is not trusted with the next
  // request: its connection is closed (the transfer goes with it), as for a
  // body past the size limit.
  if (!parsed) return propagate(parsed);
  pool.release(std::move(transfer));
  if (refused != nullptr && is_refusal(answer.status, parsed->root())) {
    PluginError failure = refusal_failure(answer.status, parsed->root());
    *refused = std::move(*parsed);
    return fail(std::move(failure));
  }
  Result<json::Document> checked = check_answer(answer.status, std::move(*parsed));
  if (!checked) return propagate(checked);
  return std::optional<json::Document>(std::move(*checked));
}

}  // namespace msp::transport
