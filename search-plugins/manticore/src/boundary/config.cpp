#include "boundary/config.h"

#include <optional>
#include <string>
#include <utility>

#include "catalog/cluster.h"
#include "json/writer.h"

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

std::string invalid_upsert_bulk_message(const json::Value& value) {
  std::string message = "invalid upsert_bulk value ";
  json::write(value, message);
  message += ": only true or false";
  return message;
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
  return out;
}

Result<std::unique_ptr<transport::ManticoreClient>> from_config(const json::Value& config) {
  transport::ClientConfig settings = client_config(config);
  if (settings.base_url.find('\0') != std::string::npos) return fail("builder error");
  // The name goes into statements as it is ("c:impressions").
  if (settings.cluster && !catalog::is_cluster_name(*settings.cluster)) {
    return fail(catalog::invalid_cluster_name_message(*settings.cluster));
  }
  if (const json::Value* bulk = config.find("upsert_bulk"); bulk != nullptr && !bulk->is_bool()) {
    return fail(invalid_upsert_bulk_message(*bulk));
  }
  return transport::ManticoreClient::create(std::move(settings));
}

}  // namespace msp::boundary
