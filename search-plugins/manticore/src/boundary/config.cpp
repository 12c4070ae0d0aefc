#include "boundary/config.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/cluster.h"
#include "json/writer.h"
#include "transport/request_url.h"

namespace msp::boundary {
namespace {

// The string under `key`, if the configuration is an object holding one.
std::optional<std::string> string_member(const json::Value& config, std::string_view key) {
  const json::Value* value = config.find(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->as_string());
}

// Whether the configuration is an object holding `true` under `key`.
bool true_member(const json::Value& config, std::string_view key) {
  const json::Value* value = config.find(key);
  return value != nullptr && value->is_bool() && value->as_bool();
}

// The values of "scan_cursor", each with whether it pages scans by scroll.
constexpr std::pair<std::string_view, bool> kScanCursors[] = {{"offset", false}, {"scroll", true}};

// Whether "scan_cursor" asks for scroll tokens (false when absent); nullopt
// for a value that is none of the names.
std::optional<bool> scroll_scans(const json::Value& config) {
  const json::Value* value = config.find("scan_cursor");
  if (value == nullptr) return false;
  for (const auto& [name, scroll] : kScanCursors) {
    if (value->is_string() && value->as_string() == name) return scroll;
  }
  return std::nullopt;
}

}  // namespace

transport::ClientConfig client_config(const json::Value& config) {
  transport::ClientConfig out;
  std::optional<std::string> url = string_member(config, "url");
  out.base_url = url ? std::move(*url) : std::string(kDefaultUrl);
  // Endpoint paths are appended as text, so any number of trailing slashes goes.
  std::size_t end = out.base_url.find_last_not_of('/');
  out.base_url.resize(end == std::string::npos ? 0 : end + 1);
  out.username = string_member(config, "username");
  out.password = string_member(config, "password");
  out.cluster = string_member(config, "cluster");
  out.bearer_token = string_member(config, "bearer_token");
  out.ca_file = string_member(config, "ca_file");
  out.error_detail = true_member(config, "error_detail");
  out.upsert_bulk = true_member(config, "upsert_bulk");
  out.scroll_scans = scroll_scans(config).value_or(false);
  return out;
}

Result<std::unique_ptr<transport::ManticoreClient>> from_config(const json::Value& config) {
  transport::ClientConfig settings = client_config(config);
  if (settings.base_url.find('\0') != std::string::npos) return fail(transport::builder_error());
  // The name goes into statements as it is ("c:impressions").
  if (settings.cluster && !catalog::is_cluster_name(*settings.cluster)) {
    return fail(catalog::invalid_cluster_name_message(*settings.cluster));
  }
  if (!scroll_scans(config)) {
    return fail("invalid scan_cursor " + json::to_string(*config.find("scan_cursor")) +
                ": expected \"offset\" or \"scroll\"");
  }
  // A switch of the write path is not guessed from a string, a number or null.
  if (const json::Value* bulk = config.find("upsert_bulk"); bulk != nullptr && !bulk->is_bool()) {
    return fail("invalid upsert_bulk " + json::to_string(*bulk) + ": expected true or false");
  }
  return transport::ManticoreClient::create(std::move(settings));
}

}  // namespace msp::boundary
