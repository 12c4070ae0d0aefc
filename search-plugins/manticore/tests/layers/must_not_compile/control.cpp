// Compiles: the snippets beside it fail for their own fault, not for a wrong
// include path or flag.
#include <memory>
#include <string>
#include <string_view>

#include "base/enum_table.h"
#include "base/result.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/text_value.h"
#include "json/value.h"
#include "json/writer.h"
#include "request/record.h"
#include "request/types.h"

struct Record {};
using Rule = msp::request::MemberRule<Record>;
constexpr Rule kTwo[] = {{"a", nullptr, true}, {"b", nullptr}};
constexpr msp::request::RecordShape kTwoShape = msp::request::record_shape("struct Record", kTwo);
static_assert(kTwoShape.members == 2 && kTwoShape.required == 1);
constexpr Rule kFull[32] = {};
static_assert(msp::request::record_shape("struct Record", kFull).members == 32);
constexpr msp::EnumTable<msp::request::AggregationOp, std::string_view> kWords{
    {"count", "count_distinct", "sum", "avg", "min", "max"}};
static_assert(kWords[msp::request::AggregationOp::max] == "max");

int main() {
  const msp::PluginError refused = msp::PluginError::refusal(
      msp::Refusal(400, std::make_shared<const msp::json::Value>(nullptr), nullptr), "refused");
  const msp::PluginError lost = msp::PluginError::transport(msp::TransportPhase::kSend, "lost");
  if (refused.refusal() == nullptr || lost.transport_phase() == nullptr) return 1;
  static constexpr char kName[] = "name";
  msp::json::Value literal = "a literal";
  msp::json::Value named = kName;
  msp::json::Document doc;
  doc.set_root(doc.array({literal, named}));
  msp::json::Reader r("{\"b\":1,\"a\":2}");
  auto text_order = r.read_text_value(doc);
  if (!text_order || text_order->as_object()[0].key != "b") return 1;
  const msp::json::Value sorted = msp::json::sorted_value(doc, *text_order);
  if (sorted.find("a") == nullptr || msp::json::to_string(sorted).empty()) return 1;
  std::string out;
  {
    msp::json::Writer writer(out);
    writer.begin_object();
    writer.key("literal");
    writer.value(doc.root());
    writer.key(std::string_view(kName));
    writer.null();
    writer.end_object();
  }
  return doc.root().is_array() && !out.empty() ? 0 : 1;
}
