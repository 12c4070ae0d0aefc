#include "end_to_end/corpus.h"

#include <sstream>

namespace msp::e2e {

using std::int64_t;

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

// Each case selects some messages.
std::vector<FilterCase> filter_cases() {
  return {
      {"eq on a string", condition("chat_type", "eq", "group"), [](const Message& m) { return m.chat_type == "group"; }},
      {"contains", condition("content_type", "contains", "photo"),
       [](const Message& m) { return m.content_type == "photo"; }},
      {"eq on an integer", condition("link_count", "eq", 3), [](const Message& m) { return m.link_count == 3; }},
      {"eq on a negative chat id", condition("tg_chat_id", "eq", Value(int64_t{-1'000'000'000'007})),
       [](const Message& m) { return m.tg_chat_id == -1'000'000'000'007; }},
      {"eq above 2^32", condition("message_id", "eq", Value(int64_t{5'000'001'234})),
       [](const Message& m) { return m.message_id == 5'000'001'234; }},
      {"ne", condition("chat_type", "ne", "private"), [](const Message& m) { return m.chat_type != "private"; }},
      {"gt", condition("text_len", "gt", 500), [](const Message& m) { return m.text_len > 500; }},
      {"gte", condition("text_len", "gte", 500), [](const Message& m) { return m.text_len >= 500; }},
      {"lt", condition("text_len", "lt", 100), [](const Message& m) { return m.text_len < 100; }},
      {"lte", condition("text_len", "lte", 100), [](const Message& m) { return m.text_len <= 100; }},
      {"lt on negative chat ids", condition("tg_chat_id", "lt", Value(int64_t{-1'000'000'000'015})),
       [](const Message& m) { return m.tg_chat_id < -1'000'000'000'015; }},
      {"gte on a timestamp", condition("posted_at", "gte", 1'700'000'000 + 2000 * 60),
       [](const Message& m) { return m.posted_at >= 1'700'000'000 + 2000 * 60; }},
      {"lte on the id", condition("id", "lte", 42), [](const Message& m) { return m.id <= 42; }},
      {"in strings", condition("chat_type", "in", array({"group", "channel"})),
       [](const Message& m) { return m.chat_type == "group" || m.chat_type == "channel"; }},
      {"in integers", condition("link_count", "in", array({1, 2, 3})),
       [](const Message& m) { return m.link_count >= 1 && m.link_count <= 3; }},
      {"in ids", condition("id", "in", array({5, 50, 500, 5000})),
       [](const Message& m) { return m.id == 5 || m.id == 50 || m.id == 500; }},
      {"not_in", condition("content_type", "not_in", array({"text"})),
       [](const Message& m) { return m.content_type != "text"; }},
      {"like one word", condition("content", "like", "delta"), [](const Message& m) { return m.has_word("delta"); }},
      // The words of a full-text query are alternatives.
      {"like two words", condition("content", "like", "gamma delta"),
       [](const Message& m) { return m.has_word("gamma") || m.has_word("delta"); }},
      {"match on one field", match({"content"}, "gamma"), [](const Message& m) { return m.has_word("gamma"); }},
      {"match on several fields", match({"content", "from_username"}, "zeta"),
       [](const Message& m) { return m.has_word("zeta") || m.name_has_word("zeta"); }},
      {"match_all", match_all(), [](const Message&) { return true; }},
      {"and", all_of({condition("chat_type", "eq", "group"), condition("link_count", "gte", 5)}),
       [](const Message& m) { return m.chat_type == "group" && m.link_count >= 5; }},
      {"and of one clause", all_of({condition("quality_flag", "eq", "spam")}),
       [](const Message& m) { return m.quality_flag == "spam"; }},
      {"or", any_of({condition("content_type", "eq", "video"), condition("text_len", "lt", 50)}),
       [](const Message& m) { return m.content_type == "video" || m.text_len < 50; }},
      {"not", negation(condition("chat_type", "eq", "group")), [](const Message& m) { return m.chat_type != "group"; }},
      {"not of or", negation(any_of({condition("link_count", "eq", 0), condition("link_count", "eq", 9)})),
       [](const Message& m) { return m.link_count != 0 && m.link_count != 9; }},
      {"match with a condition", all_of({match({"content"}, "alpha"), condition("from_user_id", "lt", 10)}),
       [](const Message& m) { return m.has_word("alpha") && m.from_user_id < 10; }},
      {"match with a negated match", all_of({match({"content"}, "alpha"), negation(match({"content"}, "beta"))}),
       [](const Message& m) { return m.has_word("alpha") && !m.has_word("beta"); }},
      {"match with an or of conditions",
       all_of({match({"content"}, "gamma"), any_of({condition("link_count", "eq", 1), condition("text_len", "gt", 900)})}),
       [](const Message& m) { return m.has_word("gamma") && (m.link_count == 1 || m.text_len > 900); }},
      {"nested and/or/not",
       all_of({any_of({condition("quality_flag", "eq", "spam"), condition("link_count", "eq", 0)}),
               negation(condition("chat_type", "in", array({"private", "channel"}))),
               condition("text_len", "gte", 300)}),
       [](const Message& m) {
         return (m.quality_flag == "spam" || m.link_count == 0) && m.chat_type != "private" &&
                m.chat_type != "channel" && m.text_len >= 300;
       }},
      {"deep nesting",
       any_of({all_of({condition("link_count", "eq", 0), negation(condition("has_media", "eq", 1))}),
               all_of({negation(negation(condition("chat_type", "eq", "supergroup"))),
                       negation(any_of({condition("text_len", "gte", 100), condition("is_useful", "eq", 1)}))})}),
       [](const Message& m) {
         return (m.link_count == 0 && m.has_media != 1) ||
                (m.chat_type == "supergroup" && !(m.text_len >= 100 || m.is_useful == 1));
       }},
  };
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
