#include "boundary/handle.h"

#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

#include "boundary/config.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/value.h"

namespace msp::boundary {
namespace {

Result<json::Document> read_config(const char* text) {
  if (text == nullptr) {
    json::Document empty;
    empty.set_root(empty.object(std::span<const json::Member>()));
    return empty;
  }
  std::string_view view(text);
  if (Status utf8 = json::check_utf8(view); !utf8) return propagate(utf8);
  return json::parse(view);
}

// Allocates nothing, so it also serves when memory ran out; glibc writes an
// unbuffered stream's formatted line in one go.
void report_init_failure(std::string_view message) noexcept {
  std::fprintf(stderr, "[search-plugin] init failed: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

}  // namespace

Result<std::unique_ptr<SearchPluginHandle>> make_handle(const char* config, FrameHooks hooks) {
  Result<json::Document> value = read_config(config);
  if (!value) return propagate(value);
  auto client = from_config(value->root());
  if (!client) return propagate(client);
  auto handle = std::make_unique<SearchPluginHandle>();
  handle->client = std::move(*client);
  handle->hooks = hooks;
  return handle;
}

SearchPluginHandle* init(const char* config) noexcept {
  try {
    auto handle = make_handle(config);
    if (handle) return handle->release();
    report_init_failure(handle.error().message);
  } catch (...) {
    // Only allocation can throw here; whatever was built is already released.
    report_init_failure("out of memory");
  }
  return nullptr;
}

}  // namespace msp::boundary
