#include "boundary/frame.h"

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
// A successful envelope around its data.
constexpr std::string_view kOkOpen = R"({"status":"ok","data":)";
constexpr std::string_view kOkClose = R"(,"error":""})";
// Answer of last resort when even building the envelope threw (out of memory):
// a constant, so answering needs no C++ allocation.
constexpr std::string_view kPanicEnvelope =
    R"({"status":"error","data":null,"error":"plugin panicked across request boundary"})";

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
    return fail(std::string(kPanic));
  }
}

void write_encode_failure(std::string_view message, json::MallocText& out) {
  // The message goes in as it is, unescaped, and the text has no "data" key.
  out.append(R"({"status":"error","error":"response encode failed: )");
  out.append(message);
  out.append(R"("})");
}

// The envelope, written straight into the text the host receives. Written
// text becomes the envelope where it stands: no second buffer the size of the
// documents.
json::MallocText envelope(OperationResult& outcome, const FrameHooks& hooks) {
  json::MallocText out;
  if (!outcome) {
    const std::string& message = outcome.error().message;
    out.reserve(48 + message.size());
    out.append(R"({"status":"error","data":null,"error":)");
    json::write_string(message, out);
    out.append("}");
    return out;
  }
  if (hooks.write_data != nullptr) {
    out.reserve(256);
    out.append(kOkOpen);
    if (Status written = hooks.write_data(*outcome, out); !written) {
      out.clear();
      write_encode_failure(written.error().message, out);
      return out;
    }
  } else if (outcome->text() != nullptr) {
    out = outcome->take_text();
    out.prepend(kOkOpen);
  } else {
    out.reserve(256);
    out.append(kOkOpen);
    json::write(*outcome->value(), out);
  }
  out.append(kOkClose);
  return out;
}

// The host's text: malloc'ed, NUL-terminated; null if the text holds a NUL
// (the host could not see where it ends) or memory ran out.
char* hand_over(json::MallocText& text) noexcept {
  const std::string_view written = text.view();
  if (std::memchr(written.data(), '\0', written.size()) != nullptr) return nullptr;
  return text.release();
}

char* respond(OperationResult outcome, const FrameHooks& hooks) {
  json::MallocText out = envelope(outcome, hooks);
  return hand_over(out);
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
