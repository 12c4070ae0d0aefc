// Fuzz target: request decoding and dispatch through the execute frame.
//
// The handle's url is empty, so every operation that would reach the server
// stops at "builder error" before anything is sent, while decoding, dispatch,
// the catalog, filter translation and body building all run for real. Every
// answer must be a well-formed envelope: the compact text of an object with
// exactly "status", "data", "error" in that order; "ok" with an empty error, or
// "error" with null data and a non-empty message; decoding failures carry the
// reader's position.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "boundary/frame.h"
#include "boundary/handle.h"
#include "check.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

constexpr std::string_view kPassword = "pw-9f3c1a77e2";

const SearchPluginHandle& handle() {
  static const std::unique_ptr<SearchPluginHandle> made = [] {
    const std::string config = R"({"url":"","username":"fuzz","password":")" + std::string(kPassword) + R"("})";
    auto result = msp::boundary::make_handle(config.c_str());
    msp::fuzz::check(result.has_value(), "the handle is made");
    return std::move(*result);
  }();
  return *made;
}

void check_envelope(std::string_view request, std::string_view text) {
  using msp::fuzz::check;
  const msp::Result<msp::json::Document> parsed = msp::json::parse(text);
  check(parsed.has_value(), "the answer is JSON", text);
  const msp::json::Value& envelope = parsed->root();
  check(envelope.is_object() && envelope.as_object().size() == 3, "the answer is an object of three keys", text);
  const msp::json::Value* status = envelope.find("status");
  const msp::json::Value* data = envelope.find("data");
  const msp::json::Value* error = envelope.find("error");
  check(status && data && error && status->is_string() && error->is_string(), "status, data and error", text);

  // The exact text the frame must have produced from these three values.
  std::string expected = R"({"status":)";
  msp::json::write_string(status->as_string(), expected);
  expected.append(R"(,"data":)");
  msp::json::write(*data, expected);
  expected.append(R"(,"error":)");
  msp::json::write_string(error->as_string(), expected);
  expected.push_back('}');
  check(expected == text, "compact text in declaration order", std::string(text) + "\n" + expected);

  const std::string_view message = error->as_string();
  if (status->as_string() == "ok") {
    check(message.empty(), "success has an empty error", text);
    return;
  }
  check(status->as_string() == "error", "status is ok or error", text);
  check(data->is_null() && !message.empty(), "failure has null data and a message", text);
  if (request.find(kPassword) == std::string_view::npos) {
    check(message.find(kPassword) == std::string_view::npos, "no password in a message", text);
  }
  constexpr std::string_view kBadRequest = "bad plugin request: ";
  if (message.starts_with(kBadRequest)) {
    check(msp::fuzz::is_positioned(message), "decoding failures carry their position", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The request ends at its first NUL byte, as a C text does.
  const std::string request(reinterpret_cast<const char*>(data), size);
  char* answer = msp::boundary::execute(&handle(), request.c_str());
  msp::fuzz::check(answer != nullptr, "every request gets an answer", request);
  check_envelope(request, answer);
  msp::boundary::free_response(answer);
  return 0;
}
