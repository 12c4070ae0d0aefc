// The configuration text as the host hands it to the plugin: the keys the
// plugin reads (one table, kConfigurationKeys), warnings about what it would
// silently ignore, and the url that --url puts in.
//
// The plugin reads only the top-level keys it knows, each only when its value
// has the kind it expects, and ignores everything else, a configuration that
// is not an object included: a typo such as "uri" leaves the default address
// in force without a word. `configuration_warnings` says so instead. Pure
// functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace msp::tools {

// The kind of value a configuration key takes; kAny when the host does not
// check it.
enum class ConfigValue { kString, kBoolean, kAny };

struct ConfigurationKey {
  std::string_view name;
  ConfigValue value;
};

// Every configuration key the plugin reads (docs/configuration.md): a new key
// is one more line here.
inline constexpr ConfigurationKey kConfigurationKeys[] = {
    {"url", ConfigValue::kString},
    {"username", ConfigValue::kString},
    {"password", ConfigValue::kString},
    {"cluster", ConfigValue::kString},
    {"bearer_token", ConfigValue::kString},
    {"ca_file", ConfigValue::kString},
    {"error_detail", ConfigValue::kBoolean},
    {"upsert_bulk", ConfigValue::kAny},
    {"scan_cursor", ConfigValue::kAny},
};

// What the plugin will ignore in `text`, one sentence each: a JSON value that
// is not an object, each key it does not read (with the known key it most
// likely meant, when one is close), each known key whose value is of another
// kind. Nothing for a text that is not JSON: the plugin refuses it itself.
std::vector<std::string> configuration_warnings(std::string_view text);

// The configuration with its "url" member set to `url` (replaced, or added);
// a configuration of {"url":URL} when there is none. Fails when the
// configuration is not a JSON object.
Result<std::string> with_url(const std::optional<std::string>& config, std::string_view url);

}  // namespace msp::tools
