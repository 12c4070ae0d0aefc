// The wide corpus and its one write.
#include "end_to_end/wide_logs.h"

#include <cstdio>

namespace msp::e2e {
namespace {

std::string numbered(const char* prefix, std::uint64_t n, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%s%0*llu", prefix, width, static_cast<unsigned long long>(n));
  return text;
}

}  // namespace

const std::vector<LogRecord>& wide_logs() {
  static const std::vector<LogRecord> records = [] {
    std::vector<LogRecord> out;
    for (std::uint64_t i = 1; i <= kWideLogs; ++i) {
      LogRecord r;
      r.id = i;
      r.account_id = numbered("st", i % 7000, 4);
      r.source = numbered("k", i % 5, 1);
      r.ip_country = numbered("c", i % 7, 1);
      r.ip_region = numbered("r", i % 11, 2);
      r.ip_city = numbered("y", i % 13, 2);
      r.tg_chat_type = numbered("t", i % 3, 1);
      r.result_count = static_cast<std::int64_t>(i % 2000);
      r.tg_chat_id = -1'000'000'000'000 - static_cast<std::int64_t>(i % 17);
      r.tg_user_id = static_cast<std::int64_t>(i) * 1'000'003;
      out.push_back(r);
    }
    return out;
  }();
  return records;
}

void WideLogs::SetUp() {
  EndToEnd::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  static bool written = false;
  if (written) return;
  empty(kWideTable);
  std::vector<Value> documents;
  for (const LogRecord& r : wide_logs()) {
    documents.push_back(document(std::to_string(r.id),
                                 object({{"account_id", text(r.account_id)},
                                         {"source", text(r.source)},
                                         {"ip_country", text(r.ip_country)},
                                         {"ip_region", text(r.ip_region)},
                                         {"ip_city", text(r.ip_city)},
                                         {"tg_chat_type", text(r.tg_chat_type)},
                                         {"result_count", integer(r.result_count)},
                                         {"tg_chat_id", integer(r.tg_chat_id)},
                                         {"tg_user_id", integer(r.tg_user_id)}})));
  }
  upsert_all(plugin(), kWideTable, documents);
  ASSERT_EQ(count(plugin(), kWideTable), kWideLogs);
  written = true;
}

}  // namespace msp::e2e
