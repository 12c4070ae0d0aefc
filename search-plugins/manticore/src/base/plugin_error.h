// A failure: the message the host sees, and what the failure is.
//
// The code that decides on a failure reads its kind, never its text:
//   request    the caller's input (a request, a handle's settings) cannot be
//              carried out as given. A failure made from its text alone is one.
//   transport  no whole answer was had; its TransportPhase says where the
//              exchange stopped.
//   refusal    the server answered and refused: its HTTP status, and the
//              answer with its top-level "error" value as the server wrote it.
//   decoding   an answer came and cannot be made into the result: it is no
//              JSON, or lacks or contradicts what the result needs.
//   panic      the request threw (in practice: memory ran out) and was dropped.
//
// The kinds that carry more are made only with it: a refusal with its status
// and answer, a transport failure with its phase. `reworded` gives the
// same failure in other words, for a layer that tells it its own way and
// keeps what it is. The message stays a plain member: the host is given it
// as it stands.
//
// Header only, beside the result type at the bottom of the layers. The
// refusal's answer is a json::Value, named here and only ever made and read
// above (transport makes it, operations read it). Copying a failure shares
// the answer, which is never changed. Nothing here throws except
// on allocation.
#pragma once

#include <cassert>
#include <cstddef>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace msp {

namespace json {
class Value;
}

enum class FailureKind { kRequest, kTransport, kRefusal, kDecoding, kPanic, kCount };

// Where an exchange stopped. Before kSend nothing was sent; from kSend on
// the server may have carried the request out.
enum class TransportPhase {
  kBuild,         // the url cannot be requested, or the HTTP machinery could not be had
  kConnect,       // no connection: host name, port, proxy tunnel or TLS
  kSend,          // the request went out and no whole answer head came back
  kHeadTimeout,   // the head limit passed (connecting included) before the head was whole
  kRedirect,      // a redirect that cannot be followed, or one too many
  kBody,          // the head came, the body broke off (or could not be kept)
  kBodyTimeout,   // the body limit passed before the body was whole
  kBodyTooLarge,  // the body passed the size limit, or its length announced that
  kCount
};

// A server's refusal: the HTTP status and the answer as the server wrote it
// (read into a document the refusal keeps), with its top-level "error"
// member. Both are the server's own, unredacted (the answer may name a
// credential the server refused): read them, never show them.
class Refusal {
 public:
  // `error` is the "error" member of `*answer`, or nullptr when it has none.
  // A refusal without its answer stops debug builds here.
  Refusal(long status, std::shared_ptr<const json::Value> answer, const json::Value* error)
      : status_(status), answer_(std::move(answer)), error_(error) {
    assert(answer_ != nullptr);
  }
  long status() const { return status_; }
  const json::Value& answer() const { return *answer_; }
  // nullptr when the answer has no "error" member (an array, an object without one).
  const json::Value* error() const { return error_; }

 private:
  long status_;
  std::shared_ptr<const json::Value> answer_;
  const json::Value* error_;  // within *answer_
};

class PluginError {
 public:
  // A request failure; without a text, an empty one (a slot filled later).
  PluginError() = default;
  explicit PluginError(std::string text) : message(std::move(text)) {}
  static PluginError transport(TransportPhase phase, std::string text) {
    return PluginError(std::move(text), Transport{phase});
  }
  static PluginError refusal(Refusal refusal, std::string text) {
    return PluginError(std::move(text), std::move(refusal));
  }
  static PluginError decoding(std::string text) { return PluginError(std::move(text), Decoding{}); }
  static PluginError panic(std::string text) { return PluginError(std::move(text), Panic{}); }

  FailureKind kind() const { return static_cast<FailureKind>(what_.index()); }
  // The phase of a transport failure; nullptr for any other kind.
  const TransportPhase* transport_phase() const {
    const Transport* t = std::get_if<Transport>(&what_);
    return t == nullptr ? nullptr : &t->phase;
  }
  // The refusal; nullptr for any other kind.
  const Refusal* refusal() const { return std::get_if<Refusal>(&what_); }

  // This failure told in `text`.
  PluginError reworded(std::string text) const& { return PluginError(std::move(text), what_); }
  PluginError reworded(std::string text) && { return PluginError(std::move(text), std::move(what_)); }

  std::string message;

 private:
  struct Request {};
  struct Transport {
    TransportPhase phase;
  };
  struct Decoding {};
  struct Panic {};
  // In the order of FailureKind.
  using What = std::variant<Request, Transport, Refusal, Decoding, Panic>;
  static_assert(std::variant_size_v<What> == static_cast<std::size_t>(FailureKind::kCount));
  template <FailureKind kind>
  using Of = std::variant_alternative_t<static_cast<std::size_t>(kind), What>;
  static_assert(std::is_same_v<Of<FailureKind::kTransport>, Transport> &&
                std::is_same_v<Of<FailureKind::kRefusal>, Refusal> && std::is_same_v<Of<FailureKind::kPanic>, Panic>);

  PluginError(std::string text, What what) : message(std::move(text)), what_(std::move(what)) {}

  What what_;
};

}  // namespace msp
