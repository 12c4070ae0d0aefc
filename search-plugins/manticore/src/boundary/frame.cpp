#include "boundary/frame.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "boundary/handle.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "operations/dispatch.h"
#include "request/decode.h"

namespace msp::boundary {
namespace {

using operations::OperationResult;

constexpr std::string_view kNullArguments = "null plugin handle or request";
constexpr std::string_view kPanic = "plugin panicked across request boundary";
constexpr std::string_view kBadRequest = "bad plugin request: ";
// The envelope's keys keep this order: a record written as declared, not sorted.
constexpr std::string_view kEnvelopeKeys[] = {"status", "data", "error"};
// What write_envelope writes before the data of a success: written data
// keeps this much room in front of its text for it.
static_assert(std::string_view(R"({"status":"ok","data":)").size() == operations::kWrittenDataFrontRoom);
// Answer of last resort when even building the envelope threw (out of memory):
// a constant, so answering needs no C++ allocation, made when compiling from
// the panic text (which holds no byte to escape).
constexpr auto kPanicEnvelopeBytes = [] {
  constexpr std::string_view kHead = R"({"status":"error","data":null,"error":")";
  constexpr std::string_view kTail = R"("})";
  std::array<char, kHead.size() + kPanic.size() + kTail.size()> out{};
  auto at = std::copy(kHead.begin(), kHead.end(), out.begin());
  at = std::copy(kPanic.begin(), kPanic.end(), at);
  std::copy(kTail.begin(), kTail.end(), at);
  return out;
}();
constexpr std::string_view kPanicEnvelope(kPanicEnvelopeBytes.data(), kPanicEnvelopeBytes.size());

// Steps that may fail or throw: UTF-8 check, decoding, dispatch.
OperationResult run(const SearchPluginHandle& handle, std::string_view text) {
  if (Status utf8 = json::check_utf8(text); !utf8) return propagate(utf8);
  Result<request::PluginRequest> decoded = request::decode_request(text);
  if (!decoded) {
    std::string message;
    message.reserve(kBadRequest.size() + decoded.error().message.size());
    message.append(kBadRequest).append(decoded.error().message);
    return fail(std::move(message));
  }
  return handle.hooks.dispatch(*handle.client, *decoded);
}

// The containment boundary: whatever a request throws is dropped with
// everything it built, and the request fails with one fixed message.
OperationResult contained(const SearchPluginHandle& handle, std::string_view text) {
  try {
    return run(handle, text);
  } catch (...) {
    return fail(PluginError::panic(std::string(kPanic)));
  }
}

// The fallback when the data cannot be encoded: by contract a fixed text with
// the message inserted as it is, unescaped, and no "data" key, so it is not
// a JSON encoding the writer could make.
json::MallocText encode_failure(std::string_view message) {
  json::MallocText out;
  out.append(R"({"status":"error","error":"response encode failed: )");
  out.append(message);
  out.append(R"("})");
  return out;
}

// {"status":..,"data":..,"error":..}, in that order; `data` writes the data.
template <class WriteData>
void write_envelope(json::MallocText& out, std::string_view status, WriteData&& data, std::string_view error) {
  json::Writer writer(out);
  writer.begin_object(kEnvelopeKeys);
  writer.key("status");
  writer.string(status);
  writer.key("data");
  data(writer);
  writer.key("error");
  writer.string(error);
  writer.end_object();
}

// The envelope, written straight into the text the host receives. Written
// text becomes the envelope where it stands: no second buffer the size of the
// documents.
json::MallocText envelope(OperationResult& outcome, const FrameHooks& hooks) {
  json::MallocText out;
  if (!outcome) {
    const std::string& message = outcome.error().message;
    out.reserve(48 + message.size());
    write_envelope(out, "error", [](json::Writer& w) { w.null(); }, message);
    return out;
  }
  json::MallocText written;
  if (hooks.write_data != nullptr) {
    if (Status encoded = hooks.write_data(*outcome, written); !encoded) return encode_failure(encoded.error().message);
  } else if (outcome->text() != nullptr) {
    written = outcome->take_text();
  } else {
    out.reserve(256);
    write_envelope(out, "ok", [&](json::Writer& w) { w.value(*outcome->value()); }, "");
    return out;
  }
  write_envelope(out, "ok", [&](json::Writer& w) { w.value_text(std::move(written)); }, "");
  return out;
}

// The host's text: malloc'ed, NUL-terminated; null if the text holds a NUL
// (the host could not see where it ends) or memory ran out. Only text that a
// data hook wrote can hold a NUL: the writer escapes every control byte, so
// the envelopes it writes alone are handed over without a look at each byte.
char* hand_over(json::MallocText& text, bool may_hold_nul) noexcept {
  const std::string_view written = text.view();
  if (may_hold_nul && std::memchr(written.data(), '\0', written.size()) != nullptr) return nullptr;
  return text.release();
}

char* respond(OperationResult outcome, const FrameHooks& hooks) {
  json::MallocText out = envelope(outcome, hooks);
  return hand_over(out, hooks.write_data != nullptr);
}

// The answer of last resort, copied without any C++ allocation.
char* panic_response() noexcept {
  char* out = static_cast<char*>(std::malloc(kPanicEnvelope.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, kPanicEnvelope.data(), kPanicEnvelope.size());
  out[kPanicEnvelope.size()] = '\0';
  return out;
}

}  // namespace

char* execute(const SearchPluginHandle* handle, const char* request) noexcept {
  try {
    if (handle == nullptr || request == nullptr) return respond(fail(std::string(kNullArguments)), FrameHooks{});
    return respond(contained(*handle, request), handle->hooks);
  } catch (...) {
    return panic_response();
  }
}

void free_response(char* text) noexcept { std::free(text); }

}  // namespace msp::boundary
