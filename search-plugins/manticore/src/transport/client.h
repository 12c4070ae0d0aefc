// The Manticore HTTP client.
//
// One ManticoreClient belongs to one plugin handle, is built once at init and is
// never changed afterwards. `post_json`, `post_sql` and `post_ndjson` may be
// called from any number of threads at once: each call blocks its own thread,
// concurrent calls use connections of their own, idle connections are kept
// for reuse and closed after 90 seconds. Each call sends its request once,
// never again on its own: a kept connection found closed or holding stray
// bytes is replaced first, and a connection lost after sending fails the
// call. Destroying the client closes every connection and stops its
// background work; no call may be running then.
//
// Every failure is a PluginError with the texts "builder error",
// "builder error for url (...)", "error sending request for url (...)",
// "error following redirect for url (...)", "error decoding response body" or
// "Manticore HTTP {code} {reason}: {answer}"; with `error_detail` each but the
// last goes on with ": " and its cause ("...: connection refused", see
// failure_cause.h). No text ever shows the user information of a url, nor the
// bearer token (the server names it when it refuses it; it is replaced by
// "<redacted>").
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/document.h"
#include "json/value.h"

namespace msp::transport {

struct ClientConfig {
  std::string base_url;  // trailing slashes already removed
  std::optional<std::string> username;
  std::optional<std::string> password;
  // Sent as "Authorization: Bearer <token>"; the one credential when given.
  std::optional<std::string> bearer_token = std::nullopt;
  // A PEM file whose certificates https servers are verified against, beside
  // the built-in roots.
  std::optional<std::string> ca_file = std::nullopt;
  bool error_detail = false;  // failure texts name their cause
  // The replication cluster of the tables (checked at init), which the write
  // and schema operations name; the client itself never reads it.
  std::optional<std::string> cluster = std::nullopt;
  // "scan" pages by the server's scroll tokens, not by offset ("scan_cursor":
  // "scroll"); the read operations read it, the client itself never does.
  bool scroll_scans = false;
  // Whether "upsert" sends its documents to "/bulk" in batches instead of one
  // "/replace" each; read by the write operations only.
  bool upsert_bulk = false;
};

// Time limits of one exchange: until the answer's head has arrived (connecting
// included), and for reading the body from the moment reading starts. Fixed at
// 30 seconds each for the plugin; tests pass shorter ones.
struct Limits {
  std::chrono::milliseconds head{30'000};
  std::chrono::milliseconds body{30'000};
  // How long an unused connection stays open for reuse (90 seconds for the plugin).
  std::chrono::milliseconds idle{90'000};
  // The largest answer body read; a longer one fails the call as unreadable. A
  // safeguard against answers without end (1 GiB for the plugin).
  std::size_t max_body_bytes = std::size_t{1} << 30;
  // The most memory that reading one answer may take beyond its body (2 GiB
  // for the plugin); below it, four times the body (see answer.h).
  std::size_t max_answer_memory = std::size_t{2} << 30;
};

// A reading of a successful answer straight from its text, for a caller
// whose result needs no document of the whole answer. `take` gets the body of
// every answer with a status in 200-299 and the memory it may take to read
// it (see answer.h); it returns true when it has made its result of the
// body (which it may then release), false, leaving the body as it was, when
// the answer is to be read and checked as a document as usual. A taker must
// decide exactly as the document path would (the same result for the same
// text), so taking changes nothing but the work done. Used by one call at a
// time.
//
// A reader that `reads_pieces` gets the body as it arrives instead: `begin`
// once the head of an answer with a status in 200-299 is complete (with its
// announced length, 0 when unknown, and the memory budget of that length),
// `piece` for each part of the body as it comes (with the budget of what
// has come so far), and `end` once the body is complete; a transfer that
// fails on the way fails the call as without a reader, and the reader's
// half-made result is never used. `end` says what became of the answer, and
// must say it as the document path would: made (the reader's result), the
// whole body to be read as usual, the answer's document (equal to the one
// its text reads as), or the reader's failure to read it as one JSON value
// (the reader's message and position, as json/reader.h words them).
class AnswerText {
 public:
  virtual bool take(std::string& body, std::size_t memory_budget) = 0;

  struct Ending {
    enum class Kind { made, text, document, unreadable };
    Kind kind = Kind::made;
    std::string text;
    json::Document document;
    std::string cause;
  };
  virtual bool reads_pieces() const { return false; }
  virtual void begin(std::size_t /*announced_bytes*/, std::size_t /*memory_budget*/) {}
  virtual void piece(std::string_view /*bytes*/, std::size_t /*memory_budget*/) {}
  virtual Ending end(std::size_t /*memory_budget*/) { return {}; }

 protected:
  ~AnswerText() = default;
};

class ManticoreClient {
 public:
  // Fails with "builder error" when the HTTP machinery cannot be set up, and
  // with one line saying why when the settings cannot be used together: a
  // bearer token beside a user name, a password or the url's user
  // information, a bearer token that is not a token (RFC 6750: letters,
  // digits and "-._~+/", then "=" padding), a CA file that cannot be read or
  // holds no certificate (see root_store.h). Reads the proxy variables of the
  // environment now, once.
  static Result<std::unique_ptr<ManticoreClient>> create(ClientConfig config, Limits limits = {});
  ~ManticoreClient();
  ManticoreClient(const ManticoreClient&) = delete;
  ManticoreClient& operator=(const ManticoreClient&) = delete;

  const ClientConfig& config() const;

  // POSTs `body` as compact JSON to base_url + path ("/search", "/replace", ...).
  Result<json::Document> post_json(std::string_view path, const json::Value& body) const;
  // The same for a built body: its root, written while the document lives.
  Result<json::Document> post_json(std::string_view path, const json::Document& body) const {
    return post_json(path, body.root());
  }
  // The same, with a successful answer offered to `text` first: no document
  // (nullopt) when it took the answer.
  Result<std::optional<json::Document>> post_json(std::string_view path, const json::Value& body,
                                                  AnswerText& text) const;
  // POSTs "query=" + the percent-encoded statement to base_url + "/sql?mode=raw".
  Result<json::Document> post_sql(std::string_view statement) const;
  // POSTs `lines`, NDJSON (JSON texts each ending in a line feed), as
  // "application/x-ndjson" to base_url + path ("/bulk"), and reads and checks
  // the answer as every call does. When the answer was read but fails the
  // check ("Manticore HTTP ..."), `refused`, if given, receives it: a bulk
  // answer says which lines were carried out before the one refused. It is
  // the answer as read, unredacted: not a text to show.
  Result<json::Document> post_ndjson(std::string_view path, std::string_view lines,
                                     json::Document* refused = nullptr) const;
  // The shared step: POSTs the bytes with the content type, reads and checks
  // the answer. Public for the transport's tests, which send bodies of other
  // types and paths than the operations do.
  Result<json::Document> send_request(std::string_view path, std::string_view body,
                                      std::string_view content_type) const;
  Result<std::optional<json::Document>> send_request(std::string_view path, std::string_view body,
                                                     std::string_view content_type, AnswerText& text) const;

 private:
  struct Impl;
  explicit ManticoreClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace msp::transport
