#include "transport/failure_cause.h"

#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <utility>

namespace msp::transport {

namespace {

// The words of each cause, in one place.
constexpr std::string_view kClosedWithoutAnswer = "connection closed without an answer";
constexpr std::string_view kNoConnectionWithin = "no connection within ";
constexpr std::string_view kNoAnswerWithin = "no answer within ";
constexpr std::string_view kHeadNotCompleteWithin = "answer head not complete within ";
constexpr std::string_view kHeadCut = "connection closed in the middle of the answer's head";
constexpr std::string_view kResolveHost = "host name not resolved";
constexpr std::string_view kResolveProxy = "proxy host name not resolved";
constexpr std::string_view kRefused = "connection refused";
constexpr std::string_view kCannotConnect = "cannot connect";
constexpr std::string_view kNotTrusted = "server certificate not trusted";
constexpr std::string_view kWrongHost = "server certificate not valid for the host name";
constexpr std::string_view kTlsFailed = "TLS handshake failed";
constexpr std::string_view kLostSending = "connection lost while sending the request";
constexpr std::string_view kLostBeforeAnswer = "connection lost before the answer";
constexpr std::string_view kNotHttp = "the answer is not HTTP";
constexpr std::string_view kProxyRefused = "the proxy did not open a tunnel";
constexpr std::string_view kTooManyRedirects = "more than 10 redirects";
constexpr std::string_view kUnusableTarget = "redirect target cannot be requested";
constexpr std::string_view kBodyNotCompleteWithin = "answer body not complete within ";
constexpr std::string_view kBodyLargerThan = "answer body larger than ";
constexpr std::string_view kBodyCut = "connection closed in the middle of the answer";
constexpr std::string_view kBodyLost = "connection lost in the middle of the answer";
constexpr std::string_view kOutOfMemory = "out of memory";

std::string joined(std::string_view words, std::string_view more) {
  std::string text(words);
  text.append(more);
  return text;
}

// "words (reason)", or the words alone when there is no reason.
std::string with_reason(std::string_view words, std::string_view reason) {
  if (reason.empty()) return std::string(words);
  std::string text(words);
  text.append(" (").append(reason).push_back(')');
  return text;
}

std::string_view os_reason(long os_errno) {
  return os_errno == 0 ? std::string_view() : std::string_view(std::strerror(static_cast<int>(os_errno)));
}

// Before any answer head: nothing was sent when no request went out on a
// connection (resolving, connecting, TLS and the proxy's tunnel all come
// before it), and the head limit covers connecting too.
FaultReading send_reading(const ExchangeFault& f, const Limits& limits) {
  const TransportPhase on_the_way = f.connected ? TransportPhase::kSend : TransportPhase::kConnect;
  auto read = [&](TransportPhase phase, std::string words) { return FaultReading{phase, std::move(words)}; };
  // libcurl keeps the system's error of the last socket call that failed,
  // also one of an earlier exchange: it names only the failures that come
  // from such a call.
  if (f.resend_refused || f.code == CURLE_GOT_NOTHING) return read(TransportPhase::kSend, std::string(kClosedWithoutAnswer));
  if (f.out_of_memory) return read(on_the_way, std::string(kOutOfMemory));
  if (f.deadline || f.code == CURLE_OPERATION_TIMEDOUT) {
    if (!f.connected) return read(TransportPhase::kHeadTimeout, joined(kNoConnectionWithin, limit_text(limits.head)));
    return read(TransportPhase::kHeadTimeout,
                joined(f.head_started ? kHeadNotCompleteWithin : kNoAnswerWithin, limit_text(limits.head)));
  }
  switch (f.code) {
    case CURLE_OK:  // libcurl took a connection closed inside the head for the end of the transfer
      return read(TransportPhase::kSend, std::string(f.head_started ? kHeadCut : kClosedWithoutAnswer));
    case CURLE_COULDNT_RESOLVE_HOST:
      return read(TransportPhase::kConnect, std::string(kResolveHost));
    case CURLE_COULDNT_RESOLVE_PROXY:
      return read(TransportPhase::kConnect, std::string(kResolveProxy));
    case CURLE_COULDNT_CONNECT:
      if (f.os_errno == ECONNREFUSED) return read(TransportPhase::kConnect, std::string(kRefused));
      return read(TransportPhase::kConnect, with_reason(kCannotConnect, os_reason(f.os_errno)));
    case CURLE_PEER_FAILED_VERIFICATION:
      // OpenSSL judges the chain during the handshake and libcurl keeps its
      // verdict. The host name is libcurl's own check once the chain is
      // accepted; a refusal there leaves the verdict at libcurl's placeholder
      // for "not judged yet", X509_V_ERR_UNSPECIFIED.
      if (f.verify_result == X509_V_OK || f.verify_result == X509_V_ERR_UNSPECIFIED) {
        return read(TransportPhase::kConnect, std::string(kWrongHost));
      }
      return read(TransportPhase::kConnect, with_reason(kNotTrusted, X509_verify_cert_error_string(f.verify_result)));
    case CURLE_SSL_CONNECT_ERROR:
      return read(TransportPhase::kConnect, with_reason(kTlsFailed, f.library_text));
    case CURLE_SEND_ERROR:
      return read(on_the_way, with_reason(kLostSending, os_reason(f.os_errno)));
    case CURLE_RECV_ERROR:
      if (f.head_started) return read(TransportPhase::kSend, with_reason(kHeadCut, os_reason(f.os_errno)));
      return read(on_the_way, with_reason(kLostBeforeAnswer, os_reason(f.os_errno)));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:  // what libcurl calls an HTTP/0.9 answer
      return read(TransportPhase::kSend, std::string(kNotHttp));
    case CURLE_PROXY:
      return read(TransportPhase::kConnect, with_reason(kProxyRefused, f.library_text));
    default:
      return read(on_the_way, curl_easy_strerror(f.code));
  }
}

FaultReading body_reading(const ExchangeFault& f, const Limits& limits) {
  if (f.too_large) return {TransportPhase::kBodyTooLarge, joined(kBodyLargerThan, size_text(limits.max_body_bytes))};
  if (f.out_of_memory) return {TransportPhase::kBody, std::string(kOutOfMemory)};
  if (f.deadline || f.code == CURLE_OPERATION_TIMEDOUT) {
    return {TransportPhase::kBodyTimeout, joined(kBodyNotCompleteWithin, limit_text(limits.body))};
  }
  switch (f.code) {
    case CURLE_PARTIAL_FILE:
      return {TransportPhase::kBody, std::string(kBodyCut)};
    case CURLE_RECV_ERROR:
      return {TransportPhase::kBody, with_reason(kBodyLost, os_reason(f.os_errno))};
    default:
      return {TransportPhase::kBody, curl_easy_strerror(f.code)};
  }
}

}  // namespace

FaultReading read_fault(TransferFailure failure, const ExchangeFault& fault, const Limits& limits) {
  switch (failure) {
    case TransferFailure::kNone:
    case TransferFailure::kSend:
      return send_reading(fault, limits);
    case TransferFailure::kRedirect:
      return {TransportPhase::kRedirect, std::string(fault.unusable_redirect ? kUnusableTarget : kTooManyRedirects)};
    case TransferFailure::kBody:
      return body_reading(fault, limits);
  }
  return send_reading(fault, limits);
}

std::string limit_text(std::chrono::milliseconds limit) {
  const auto ms = limit.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::string size_text(std::size_t bytes) {
  constexpr const char* kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  std::size_t unit = 0;
  while (unit + 1 < std::size(kUnits) && bytes != 0 && bytes % 1024 == 0) {
    bytes /= 1024;
    ++unit;
  }
  return std::to_string(bytes) + " " + kUnits[unit];
}

}  // namespace msp::transport
