// The read tests' corpus: 3,000 "tg_messages" documents with ids 1..3000,
// every field a simple function of the id, written once per test program.
// The read tests only read it; expected results are computed from these
// records.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "end_to_end/harness.h"

namespace msp::e2e {

struct Message {
  std::uint64_t id = 0;
  std::string uuid, resource_id, chat_type, content_type, quality_flag;  // STRING
  std::string from_username, content;                                    // TEXT
  std::uint64_t text_len = 0, link_count = 0, has_media = 0, is_useful = 0;  // INTEGER
  std::int64_t tg_chat_id = 0, message_id = 0, from_user_id = 0;         // BIGINT (chat ids negative)
  std::uint64_t posted_at = 0, created_at = 0;                           // TIMESTAMP

  Value source() const;
  bool has_word(std::string_view word) const;           // in content
  bool name_has_word(std::string_view word) const;      // in from_username
};

constexpr std::uint64_t kMessages = 3000;
constexpr const char* kCorpus = "tg_messages";

const std::vector<Message>& messages();

using Predicate = std::function<bool(const Message&)>;
// The ids (as decimal texts) of the messages that satisfy `keep`, ascending.
std::vector<std::string> ids_where(const Predicate& keep);
std::vector<std::string> ids_of(const std::vector<const Message*>& list);

// A filter of the request language and the messages it selects.
struct FilterCase {
  const char* name;
  Value filter;
  Predicate keep;
};
// Every filter operator and kind, nesting and full text, each selecting some
// messages.
std::vector<FilterCase> filter_cases();

// Tests that read the corpus: the first one writes it.
class Corpus : public EndToEnd {
 protected:
  void SetUp() override;
};

}  // namespace msp::e2e
