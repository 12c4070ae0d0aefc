// The plugin's description, from the operation names and the catalog.
#include "operations/meta.h"

#include <span>
#include <string>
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

json::Value name_list(json::Document& doc, std::span<const std::string_view> names) {
  std::vector<json::Value> items;
  items.reserve(names.size());
  for (std::string_view name : names) items.push_back(doc.string(name));
  return doc.array(items);
}

// The description, built once: its members in declaration order, which the
// meta text keeps, and the same members as an object, the "describe" result.
struct Meta {
  json::Document doc;
  std::vector<json::Member> members;
  std::vector<std::string_view> keys;  // the members' keys, in their order
  json::Value object;
};

Meta build_meta() {
  Meta meta;
  json::Document& doc = meta.doc;
  meta.members = {
      {"engine", doc.string(kEngine)},
      {"name", doc.string(kName)},
      {"version", doc.string(kVersion)},
      {"abi_version", json::Value(kAbiVersion)},
      {"schema_version", json::Value(kSchemaVersion)},
      {"operations", name_list(doc, request::operation_names())},
      {"datasets", name_list(doc, dataset_names())},
  };
  for (const json::Member& member : meta.members) meta.keys.push_back(member.key);
  meta.object = doc.object(meta.members);
  return meta;
}

const Meta& meta() {
  // Built once, by the first caller (others wait), and kept until the library
  // is unloaded; should building throw, the next call builds again.
  static const Meta built = build_meta();
  return built;
}

}  // namespace

std::string meta_text() {
  const Meta& described = meta();
  std::string out;
  out.reserve(640);
  {
    json::Writer writer(out);
    writer.begin_object(described.keys);
    for (const json::Member& member : described.members) {
      writer.key(member.key);
      writer.value(member.value);
    }
    writer.end_object();
  }
  return out;
}

json::Document describe_document() {
  const Meta& described = meta();
  json::Document out;
  out.view(described.doc);
  out.set_root(described.object);
  return out;
}

}  // namespace msp::operations
