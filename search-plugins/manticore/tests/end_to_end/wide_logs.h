// The aggregation tests' wide corpus: 30,000 "search_logs" documents with ids
// 1..30000, each field a simple function of the id, written once per test
// program, with more distinct values and groups than the server's default
// window of 1,000 holds: 7,000 accounts (st0001..st2000 in 5 documents each,
// st0000 and st2001..st6999 in 4), 2,000 result counts, 30,000 user ids. No
// other test writes this table; the tests only read it, and compute what to
// expect from these records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "end_to_end/harness.h"

namespace msp::e2e {

struct LogRecord {
  std::uint64_t id = 0;
  std::string account_id, source, ip_country, ip_region, ip_city, tg_chat_type;  // STRING
  std::int64_t result_count = 0;                                               // INTEGER
  std::int64_t tg_chat_id = 0, tg_user_id = 0;                                 // BIGINT
};

constexpr std::uint64_t kWideLogs = 30000;
constexpr const char* kWideTable = "search_logs";

const std::vector<LogRecord>& wide_logs();

class WideLogs : public EndToEnd {
 protected:
  void SetUp() override;
};

}  // namespace msp::e2e
