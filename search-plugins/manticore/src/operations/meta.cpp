// The plugin's description, from the operation names and the catalog.
#include "operations/meta.h"

#include <span>
#include <string_view>
#include <vector>

#include "catalog/catalog.h"
#include "json/document.h"
#include "json/writer.h"
#include "request/names.h"
#include "request/types.h"

namespace msp::operations {
namespace {

constexpr std::string_view kEngine = "manticore";
constexpr std::string_view kName = "manticore";
constexpr std::string_view kVersion = "0.1.0";

std::vector<std::string_view> dataset_names() {
  std::vector<std::string_view> names;
  names.reserve(catalog::all_datasets().size());
  for (const catalog::DatasetSpec& dataset : catalog::all_datasets()) names.push_back(dataset.name);
  return names;
}

void append_name_list(std::string& out, std::span<const std::string_view> names) {
  out += '[';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i != 0) out += ',';
    json::write_string(names[i], out);
  }
  out += ']';
}

json::Value name_list(json::Document& doc, std::span<const std::string_view> names) {
  std::vector<json::Value> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.push_back(doc.string(name));
  return doc.array(items);
}

json::Document build_describe() {
  json::Document doc;
  doc.set_root(doc.object({
      {"engine", doc.string(kEngine)},
      {"name", doc.string(kName)},
      {"version", doc.string(kVersion)},
      {"abi_version", json::Value(kAbiVersion)},
      {"schema_version", json::Value(kSchemaVersion)},
      {"operations", name_list(doc, request::operation_names())},
      {"datasets", name_list(doc, dataset_names())},
  }));
  return doc;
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
  append_name_list(out, request::operation_names());
  out += ",\"datasets\":";
  append_name_list(out, dataset_names());
  out += '}';
  return out;
}

const json::Value& describe_value() {
  // Built once, by the first caller (others wait), and kept until the library
  // is unloaded; should building throw, the next call builds again.
  static const json::Document described = build_describe();
  return described.root();
}

}  // namespace msp::operations
