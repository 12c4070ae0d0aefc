#include "host_config.h"

#include <algorithm>
#include <cstddef>

#include "json/document.h"
#include "json/reader.h"
#include "json/writer.h"

namespace msp::tools {

namespace {

// Letters to change, add or drop to make one name the other.
std::size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The known key `name` most likely stands for: within two edits, and fewer
// edits than the name has letters.
std::optional<std::string_view> likely_meant(std::string_view name) {
  std::optional<std::string_view> best;
  std::size_t best_distance = 3;
  for (const ConfigurationKey& key : kConfigurationKeys) {
    std::size_t d = edit_distance(name, key.name);
    if (d < best_distance && d < name.size()) {
      best = key.name;
      best_distance = d;
    }
  }
  return best;
}

std::string quoted(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

bool holds(ConfigValue kind, const json::Value& value) {
  switch (kind) {
    case ConfigValue::kString:
      return value.is_string();
    case ConfigValue::kBoolean:
      return value.is_bool();
    case ConfigValue::kAny:
      break;
  }
  return true;
}

}  // namespace

std::vector<std::string> configuration_warnings(std::string_view text) {
  std::vector<std::string> out;
  Result<json::Document> doc = json::parse(text);
  if (!doc) return out;
  if (!doc->root().is_object()) {
    out.push_back("the configuration is not a JSON object: the plugin ignores it and uses every default");
    return out;
  }
  for (const json::Member& member : doc->root().as_object()) {
    const ConfigurationKey* known = nullptr;
    for (const ConfigurationKey& key : kConfigurationKeys) {
      if (key.name == member.key) known = &key;
    }
    if (known == nullptr) {
      std::optional<std::string_view> meant = likely_meant(member.key);
      out.push_back("the configuration key " + quoted(member.key) + " is not one the plugin reads, so it is ignored" +
                    (meant ? " (did you mean " + quoted(*meant) + "?)" : std::string()));
    } else if (!holds(known->value, member.value)) {
      out.push_back("the configuration key " + quoted(member.key) + " is ignored: its value is not a " +
                    (known->value == ConfigValue::kString ? "string" : "boolean"));
    }
  }
  return out;
}

Result<std::string> with_url(const std::optional<std::string>& config, std::string_view url) {
  json::Document doc;
  std::vector<json::Member> members;
  if (config) {
    Result<json::Document> parsed = json::parse(*config);
    if (!parsed || !parsed->root().is_object()) {
      return fail("--url goes into the configuration, so --config must be a JSON object");
    }
    doc = std::move(*parsed);
    for (const json::Member& member : doc.root().as_object()) {
      if (member.key != "url") members.push_back(member);
    }
  }
  members.push_back({"url", doc.string(url)});
  doc.set_root(doc.object(members));
  return json::to_string(doc.root());
}

}  // namespace msp::tools
