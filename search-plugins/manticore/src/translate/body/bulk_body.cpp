// Bulk lines and bulk answers.
#include "translate/body/bulk_body.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>

#include "json/writer.h"

namespace msp::translate {

ReplaceLines::ReplaceLines(const json::Document& values, std::string_view dataset,
                           std::optional<std::string_view> cluster)
    : dataset_(dataset), cluster_(cluster) {
  // `append` puts each source into a line as it stands, without importing it, so `line_` is tied
  // to the document holding them first.
  line_.view(values);
}

// The members in ascending key order: "cluster" < "doc" < "id" < "index".
void ReplaceLines::append(std::string& out, std::uint64_t manticore_id, const json::Value& source) {
  // The previous line is already text in `out`, so its values can go.
  line_.clear();
  std::array<json::Member, 4> members;
  std::size_t count = 0;
  if (cluster_) members[count++] = {"cluster", line_.string(*cluster_)};
  members[count++] = {"doc", source};
  members[count++] = {"id", json::Value(manticore_id)};
  members[count++] = {"index", line_.string(dataset_)};
  // Only the filled slots are passed: four with a cluster, three without.
  const json::Value replace = line_.sorted_object(std::span<const json::Member>(members.data(), count));
  const json::Member line[] = {{"replace", replace}};
  json::write(line_.sorted_object(line), out);
  out.push_back('\n');
}

std::uint64_t committed_lines(const json::Value& answer, std::uint64_t lines) {
  const json::Value* items = answer.find("items");
  if (items == nullptr || !items->is_array()) return 0;
  std::uint64_t committed = 0;
  for (const json::Value& item : items->as_array()) {
    const json::Value* run = item.find("bulk");
    const json::Value* created = run != nullptr ? run->find("created") : nullptr;
    // An item without an unsigned count is skipped rather than ending the loop, so runs after it
    // still count.
    if (created == nullptr || !created->is_unsigned()) continue;
    // Capping at what remains keeps `committed` within `lines`, so the subtraction cannot wrap:
    // with 5 lines, counts of 3 and 4 add 3, then 2.
    committed += std::min(created->as_unsigned(), lines - committed);
  }
  return committed;
}

bool reports_errors(const json::Value& answer) {
  const json::Value* errors = answer.find("errors");
  // A missing or non-boolean "errors" gives false.
  return errors != nullptr && errors->is_bool() && errors->as_bool();
}

}  // namespace msp::translate
