// The plugin's description, from the operation names and the catalog.
#include "operations/meta.h"

#include <string_view>

#include "catalog/catalog.h"
#include "json/writer.h"
#include "request/names.h"
#include "request/types.h"

namespace msp::operations {
namespace {

constexpr std::string_view kEngine = "manticore";
constexpr std::string_view kName = "manticore";
constexpr std::string_view kVersion = "0.1.0";

json::Array operation_list() {
  json::Array names;
  names.reserve(request::operation_names().size());
  for (std::string_view name : request::operation_names()) names.emplace_back(name);
  return names;
}

json::Array dataset_list() {
  json::Array names;
  names.reserve(catalog::all_datasets().size());
  for (const catalog::DatasetSpec& dataset : catalog::all_datasets()) names.emplace_back(dataset.name);
  return names;
}

void append_name_list(std::string& out, const json::Array& names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    json::write_string(names[i].as_string(), out);
  }
  out += ']';
}

}  // namespace

std::string meta_text() {
  // Written member by member: the meta text keeps declaration order, unlike
  // objects built at run time.
  std::string out;
  out.reserve(640);
  out += "{\"engine\":";
  json::write_string(kEngine, out);
  out += ",\"name\":";
  json::write_string(kName, out);
  out += ",\"version\":";
  json::write_string(kVersion, out);
  out += ",\"abi_version\":";
  out += std::to_string(kAbiVersion);
  out += ",\"schema_version\":";
  out += std::to_string(kSchemaVersion);
  out += ",\"operations\":";
  append_name_list(out, operation_list());
  out += ",\"datasets\":";
  append_name_list(out, dataset_list());
  out += '}';
  return out;
}

json::Value describe_value() {
  json::Object meta;
  meta.set("engine", json::Value(kEngine));
  meta.set("name", json::Value(kName));
  meta.set("version", json::Value(kVersion));
  meta.set("abi_version", json::Value(kAbiVersion));
  meta.set("schema_version", json::Value(kSchemaVersion));
  meta.set("operations", json::Value(operation_list()));
  meta.set("datasets", json::Value(dataset_list()));
  return json::Value(std::move(meta));
}

}  // namespace msp::operations
