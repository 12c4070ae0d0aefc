#include "end_to_end/corpus.h"

#include <sstream>

namespace msp::e2e {
namespace {

bool has(std::string_view text, std::string_view word) {
  std::istringstream words{std::string(text)};
  for (std::string w; words >> w;) {
    if (w == word) return true;
  }
  return false;
}

Message make_message(std::uint64_t i) {
  static const char* const kChatTypes[] = {"private", "group", "supergroup", "channel"};
  static const char* const kContentTypes[] = {"text", "photo", "video"};
  Message m;
  m.id = i;
  m.uuid = "m-" + std::to_string(i);
  m.resource_id = "r" + std::to_string(i % 37);
  m.chat_type = kChatTypes[i % 4];
  m.content_type = kContentTypes[i % 3];
  m.quality_flag = i % 5 == 0 ? "spam" : "ok";
  m.from_username = i % 17 == 0 ? "zeta" : "user" + std::to_string(i % 50);
  m.content = "message";
  for (const auto& [every, word] : {std::pair<std::uint64_t, const char*>{2, "alpha"}, {3, "beta"}, {7, "gamma"},
                                    {11, "delta"}, {13, "zeta"}}) {
    if (i % every == 0) m.content += std::string(" ") + word;
  }
  m.text_len = (i * 37) % 1000;
  m.link_count = i % 10;
  m.has_media = (i / 2) % 2;
  m.is_useful = i % 3 == 0 ? 1 : 0;
  m.tg_chat_id = -1'000'000'000'000 - static_cast<std::int64_t>(i % 20);
  m.message_id = 5'000'000'000 + static_cast<std::int64_t>(i);
  m.from_user_id = static_cast<std::int64_t>(i % 100);
  m.posted_at = 1'700'000'000 + i * 60;
  m.created_at = m.posted_at + 5;
  return m;
}

}  // namespace

Value Message::source() const {
  return object({
      {"uuid", text(uuid)},
      {"resource_id", text(resource_id)},
      {"chat_type", text(chat_type)},
      {"content_type", text(content_type)},
      {"quality_flag", text(quality_flag)},
      {"from_username", text(from_username)},
      {"content", text(content)},
      {"text_len", text_len},
      {"link_count", link_count},
      {"has_media", has_media},
      {"is_useful", is_useful},
      {"tg_chat_id", integer(tg_chat_id)},
      {"message_id", integer(message_id)},
      {"from_user_id", integer(from_user_id)},
      {"posted_at", posted_at},
      {"created_at", created_at},
  });
}

bool Message::has_word(std::string_view word) const { return has(content, word); }
bool Message::name_has_word(std::string_view word) const { return has(from_username, word); }

const std::vector<Message>& messages() {
  static const std::vector<Message> all = [] {
    std::vector<Message> out;
    for (std::uint64_t i = 1; i <= kMessages; ++i) out.push_back(make_message(i));
    return out;
  }();
  return all;
}

std::vector<std::string> ids_where(const Predicate& keep) {
  std::vector<std::string> out;
  for (const Message& m : messages()) {
    if (keep(m)) out.push_back(std::to_string(m.id));
  }
  return out;
}

std::vector<std::string> ids_of(const std::vector<const Message*>& list) {
  std::vector<std::string> out;
  for (const Message* m : list) out.push_back(std::to_string(m->id));
  return out;
}

void Corpus::SetUp() {
  EndToEnd::SetUp();
  if (IsSkipped() || HasFatalFailure()) return;
  static bool written = false;
  if (written) return;
  empty(kCorpus);
  std::vector<Value> documents;
  for (const Message& m : messages()) documents.push_back(document(std::to_string(m.id), m.source()));
  upsert_all(plugin(), kCorpus, documents);
  ASSERT_EQ(count(plugin(), kCorpus), kMessages);
  written = true;
}

}  // namespace msp::e2e
