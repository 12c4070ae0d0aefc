// Workload texts, written directly as bytes (no JSON library involved, so no
// library under test shapes its own input). Every choice comes from one
// seeded generator; the same seed gives the same texts on every machine.

#include "workloads.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>

namespace msp::bench {

namespace {

// splitmix64: small, fast and fully determined by its seed.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::uint64_t below(std::uint64_t n) { return next() % n; }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <class T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }

 private:
  std::uint64_t state_;
};

constexpr std::uint64_t kSeed = 20240611;
constexpr std::uint64_t kFirstHitId = 5'764'607'523'034'234'880ULL;

// Text pieces already in JSON string form (escapes included), the way a server
// writes them: quotes and backslashes escaped, control characters as escapes,
// UTF-8 as it is.
constexpr std::array<std::string_view, 8> kTitles = {
    R"(Кошки и \"котики\" — лучший канал)",
    R"(Daily \"Tech\" News \/ updates 📱)",
    R"(日本語のニュース速報 édition spéciale)",
    R"(Crypto signals \\ pump\talerts 🚀)",
    R"(Café de Flore — les nouvelles du jour)",
    R"(Weather today)",
    R"(Музыка без рекламы 🎵 24\/7)",
    R"(Deals \u0026 coupons \u00e9t\u00e9 2024)",
};

constexpr std::array<std::string_view, 6> kDescriptions = {
    R"(Канал о кошках.\nКаждый день новые фото и видео \"котиков\". Пишите в личку: @cats_admin)",
    R"(<b>Breaking</b> tech news, reviews \u0026 deals.\nNo spam, no ads.\tJoin us!)",
    R"(毎日のニュースをお届けします。\n速報・天気・スポーツ。)",
    R"(Signals for BTC\/ETH. Not financial advice \\ DYOR.\r\nVIP: t.me\/vip)",
    R"()",
    R"(Short note)",
};

constexpr std::array<std::string_view, 4> kResourceTypes = {"channel", "group", "bot", "video"};
constexpr std::array<std::string_view, 4> kPlatforms = {"telegram", "web", "youtube", "discord"};
constexpr std::array<std::string_view, 6> kLanguages = {"en", "ru", "zh", "ja", "de", ""};
constexpr std::array<std::string_view, 4> kCurrencies = {"USD", "EUR", "RUB", ""};
constexpr std::array<std::string_view, 3> kStatuses = {"active", "hidden", "pending"};
constexpr std::array<std::string_view, 3> kAudit = {"approved", "rejected", "pending"};
constexpr std::array<std::string_view, 3> kHealth = {"ok", "degraded", "dead"};
constexpr std::array<std::string_view, 4> kGrades = {"A", "B", "C", ""};
constexpr std::array<std::string_view, 3> kSourceTypes = {"crawler", "manual", "import"};
constexpr std::array<std::string_view, 5> kTags = {"cats", "news", "кошки", "tech", "日本"};
constexpr std::array<std::string_view, 3> kNotes = {"", R"(looks fine)",
                                                    R"(flagged: \"spam\" words in title; score 0.8)"};

// Appends JSON text piece by piece.
class Text {
 public:
  explicit Text(std::size_t reserve) { s_.reserve(reserve); }
  Text& raw(std::string_view t) {
    s_.append(t);
    return *this;
  }
  Text& c(char ch) {
    s_.push_back(ch);
    return *this;
  }
  // "key":
  Text& key(std::string_view k) {
    s_.push_back('"');
    s_.append(k);
    s_.append("\":");
    return *this;
  }
  // A string whose text is already in JSON form.
  Text& str(std::string_view escaped) {
    s_.push_back('"');
    s_.append(escaped);
    s_.push_back('"');
    return *this;
  }
  template <class Int>
  Text& num(Int v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    return *this;
  }
  // A float the way Manticore writes FLOAT attributes: six decimals.
  Text& fixed6(double v) {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%.6f", v);
    s_.append(buf, static_cast<std::size_t>(n));
    return *this;
  }
  // A double in its shortest form, as JSON attributes come back.
  Text& shortest(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    s_.append(buf, r.ptr);
    return *this;
  }
  Text& boolean(bool b) { return raw(b ? "true" : "false"); }
  std::string take() { return std::move(s_); }

 private:
  std::string s_;
};

void uuid(Text& t, Rng& rng) {
  static constexpr char kHex[] = "0123456789abcdef";
  char u[36];
  for (int i = 0; i < 36; ++i) u[i] = kHex[rng.below(16)];
  u[8] = u[13] = u[18] = u[23] = '-';
  t.str(std::string_view(u, 36));
}

void int_list(Text& t, Rng& rng, std::size_t max_len) {
  t.c('[');
  const std::size_t n = rng.below(max_len + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (i) t.c(',');
    t.num(1 + rng.below(500));
  }
  t.c(']');
}

// The 65 fields of a "resources" document in the table's column order.
void resource_source(Text& t, Rng& rng, std::uint64_t n) {
  t.c('{');
  t.key("uuid");
  uuid(t, rng);
  t.c(',').key("resource_type").str(rng.pick(kResourceTypes));
  t.c(',').key("url").raw("\"https:\\/\\/t.me\\/channel_").num(n).c('"');
  t.c(',').key("platform").str(rng.pick(kPlatforms));
  t.c(',').key("language_code").str(rng.pick(kLanguages));
  t.c(',').key("category_id").raw("\"cat-").num(rng.below(40)).c('"');
  t.c(',').key("contact");
  if (rng.chance(40)) {
    t.raw("\"@owner_").num(n).c('"');
  } else {
    t.str("");
  }
  t.c(',').key("currency").str(rng.pick(kCurrencies));
  t.c(',').key("status").str(rng.pick(kStatuses));
  t.c(',').key("audit_status").str(rng.pick(kAudit));
  t.c(',').key("health_status").str(rng.pick(kHealth));
  t.c(',').key("rating_grade").str(rng.pick(kGrades));
  t.c(',').key("blacklist_reason").str(rng.chance(5) ? R"(reported \"scam\")" : "");
  t.c(',').key("cover_url").raw("\"https://cdn.example.com/covers/").num(rng.next() >> 20).raw(".jpg\"");
  t.c(',').key("external_id").c('"').num(rng.next() >> 24).c('"');
  t.c(',').key("download_url").str("");
  t.c(',').key("source_account_id").raw("\"acc-").num(rng.below(1000)).c('"');
  t.c(',').key("origin_resource_id").str("");
  t.c(',').key("source_type").str(rng.pick(kSourceTypes));
  t.c(',').key("nsfw_level").str(rng.chance(90) ? "none" : "low");
  t.c(',').key("ai_audit_status").str(rng.chance(80) ? "passed" : "review");
  t.c(',').key("ai_audit_note").str(rng.pick(kNotes));
  t.c(',').key("ai_audit_evidence").str("");
  t.c(',').key("ai_prompt_text").str("");
  t.c(',').key("video_url").str("");
  t.c(',').key("title").c('"').raw(rng.pick(kTitles)).raw(" #").num(n).c('"');
  t.c(',').key("description").str(rng.pick(kDescriptions));
  t.c(',').key("member_count").num(rng.below(2'000'000));
  t.c(',').key("subscriber_count").num(rng.below(5'000'000));
  t.c(',').key("rating_count").num(rng.below(10'000));
  t.c(',').key("ad_count").num(rng.below(100));
  t.c(',').key("sort_order").num(rng.below(1000));
  t.c(',').key("traffic_boost_pct").num(rng.below(50));
  t.c(',').key("is_simulation").num(rng.below(2));
  t.c(',').key("kd_score").num(rng.below(1'000'000'000));
  t.c(',').key("price_cents").num(rng.below(100'000));
  t.c(',').key("duration").num(rng.below(86'400));
  t.c(',').key("file_size_bytes").num(rng.below(10'000'000'000ULL));
  t.c(',').key("tg_chat_id").num(-1'000'000'000'000LL - static_cast<long long>(rng.below(1'000'000'000)));
  t.c(',').key("daily_exposure_limit").num(rng.below(100'000));
  t.c(',').key("daily_exposure_base").num(rng.below(10'000));
  t.c(',').key("daily_exposure_quality_bonus").num(rng.below(1'000));
  t.c(',').key("traffic_exposure_bonus").num(rng.below(1'000));
  t.c(',').key("content_version").num(1 + rng.below(20));
  t.c(',').key("score").fixed6(static_cast<double>(rng.below(50'000)) / 10'000.0);
  t.c(',').key("quality_score").fixed6(static_cast<double>(rng.below(1'000'000)) / 1'000'000.0);
  t.c(',').key("ai_audit_confidence").fixed6(static_cast<double>(rng.below(1'000)) / 1'000.0);
  t.c(',').key("is_free").boolean(rng.chance(70));
  t.c(',').key("search_indexable").boolean(rng.chance(90));
  t.c(',').key("bot_in_chat").boolean(rng.chance(30));
  t.c(',').key("bot_is_admin").boolean(rng.chance(10));
  t.c(',').key("monitor_enabled").boolean(rng.chance(50));
  const std::uint64_t base = 1'700'000'000 + rng.below(30'000'000);
  t.c(',').key("published_at").num(base);
  t.c(',').key("ai_audited_at").num(base + rng.below(100'000));
  t.c(',').key("tg_created_at").num(base - rng.below(10'000'000));
  t.c(',').key("created_at").num(base);
  t.c(',').key("updated_at").num(base + rng.below(1'000'000));
  t.c(',').key("last_synced_at").num(base + rng.below(2'000'000));
  t.c(',').key("last_health_check_at").num(base + rng.below(3'000'000));
  t.c(',').key("category_ids");
  int_list(t, rng, 4);
  t.c(',').key("tag_ids");
  int_list(t, rng, 6);
  t.c(',').key("tags").c('[');
  const std::size_t tags = rng.below(4);
  for (std::size_t i = 0; i < tags; ++i) {
    if (i) t.c(',');
    t.str(rng.pick(kTags));
  }
  t.c(']');
  t.c(',').key("platform_data").c('{');
  t.key("verified").boolean(rng.chance(50));
  t.c(',').key("online").num(rng.below(10'000));
  t.c(',').key("ratio").shortest(static_cast<double>(rng.below(1000)) / 8.0);
  t.c(',').key("admins").c('[');
  const std::size_t admins = rng.below(3);
  for (std::size_t i = 0; i < admins; ++i) {
    if (i) t.c(',');
    t.c('{').key("id").num(100'000 + rng.below(900'000)).c(',').key("name").str(i ? "Иван" : "admin").c('}');
  }
  t.c(']');
  t.c(',').key("lang").str(rng.pick(kLanguages));
  t.c('}');
  t.c(',').key("category_mids");
  int_list(t, rng, 4);
  t.c(',').key("tag_mids");
  int_list(t, rng, 6);
  t.c('}');
}

// One filter condition, rotating through operators and both record forms.
void condition(Text& t, std::size_t level) {
  switch (level % 8) {
    case 0:
      t.raw(R"({"kind":"condition","field":"status","op":"eq","value":"active"})");
      break;
    case 1:
      t.raw(R"({"kind":"condition","field":"member_count","op":"gte","value":1000})");
      break;
    case 2:
      t.raw(R"({"kind":"condition","field":"language_code","op":"in","value":["en","ru","zh"]})");
      break;
    case 3:
      t.raw(R"({"op":"lt","value":4.5,"kind":"condition","field":"score"})");
      break;
    case 4:
      t.raw(R"(["condition","platform","ne","web"])");
      break;
    case 5:
      t.raw(R"({"kind":"condition","field":"title","op":{"contains":null},"value":"кот \"cat\""})");
      break;
    case 6:
      t.raw(R"({"kind":"condition","field":"published_at","op":"exists","value":null})");
      break;
    default:
      t.raw(R"({"kind":"condition","field":"url","op":"like","value":"%t.me%"})");
      break;
  }
}

// Levels alternate and / or / not; each and / or level holds two conditions
// and the next level, the deepest level is a full-text match.
void filter(Text& t, std::size_t level, std::size_t depth) {
  if (level + 1 >= depth) {
    t.raw(R"({"kind":"match","fields":["title","description"],"query":"кошки \"cats\""})");
    return;
  }
  switch (level % 3) {
    case 0:
    case 1:
      t.raw(level % 3 == 0 ? R"({"kind":"and","clauses":[)" : R"({"kind":"or","clauses":[)");
      condition(t, level);
      t.c(',');
      condition(t, level + 3);
      t.c(',');
      filter(t, level + 1, depth);
      t.raw("]}");
      return;
    default:
      t.raw(R"({"kind":"not","clause":)");
      filter(t, level + 1, depth);
      t.c('}');
      return;
  }
}

}  // namespace

std::string count_answer() {
  return R"({"took":2,"timed_out":false,"hits":{"total":1234567,"total_relation":"eq","hits":[]}})";
}

std::string hits_answer(std::size_t hits) {
  Rng rng(kSeed + hits);
  Text t(hits * 1'600 + 128);
  t.raw(R"({"took":)").num(3 + hits / 1000).raw(R"(,"timed_out":false,"hits":{"total":)").num(hits * 7 + 3);
  t.raw(R"(,"total_relation":"eq","hits":[)");
  for (std::size_t i = 0; i < hits; ++i) {
    if (i) t.c(',');
    const std::uint64_t id = kFirstHitId + i;
    t.raw(R"({"_id":)").num(id).raw(R"(,"_score":1,"_source":)");
    resource_source(t, rng, i);
    t.c('}');
  }
  t.raw("]}}");
  return t.take();
}

std::string aggregate_answer(std::size_t outer, std::size_t inner) {
  Rng rng(kSeed + outer * 1000 + inner);
  Text t(outer * inner * 160 + 256);
  t.raw(R"({"took":5,"timed_out":false,"hits":{"total":)").num(outer * inner * 37);
  t.raw(R"(,"total_relation":"eq","hits":[]},"aggregations":{"platform":{"buckets":[)");
  for (std::size_t o = 0; o < outer; ++o) {
    if (o) t.c(',');
    t.raw(R"({"key":")").raw(kPlatforms[o % kPlatforms.size()]).c('-').num(o).raw(R"(","doc_count":)");
    t.num(1000 + rng.below(100'000)).raw(R"(,"language_code":{"buckets":[)");
    for (std::size_t i = 0; i < inner; ++i) {
      if (i) t.c(',');
      t.raw(R"({"key":")").raw(i % 5 == 0 ? "язык-" : (i % 5 == 1 ? "言語-" : "lang-")).num(i);
      t.raw(R"(","doc_count":)").num(1 + rng.below(5'000));
      t.raw(R"(,"avg_score":{"value":)").fixed6(static_cast<double>(rng.below(50'000)) / 10'000.0);
      t.raw(R"(},"total_price":{"value":)").num(rng.below(10'000'000));
      t.raw(R"(},"max_members":{"value":)").num(rng.below(2'000'000)).raw("}}");
    }
    t.raw("]}}");
  }
  t.raw("]}}}");
  return t.take();
}

std::string upsert_request(std::size_t documents, std::size_t filter_depth) {
  Rng rng(kSeed + documents * 31 + filter_depth);
  Text t(documents * 1'700 + filter_depth * 300 + 256);
  t.raw(R"({"operation":"upsert","dataset":"resources","documents":[)");
  for (std::size_t i = 0; i < documents; ++i) {
    if (i) t.c(',');
    t.raw(R"({"id":")").num(90'000 + i).raw(R"(","source":)");
    resource_source(t, rng, i);
    t.raw(R"(,"score":)").fixed6(static_cast<double>(rng.below(1000)) / 100.0).c('}');
  }
  t.raw(R"(],"query":{"filter":)");
  filter(t, 0, filter_depth);
  t.raw(R"(,"sort":[{"field":"score","descending":true},["member_count",false]],"limit":50,)");
  t.raw(R"("fields":["title","score","tags"]}})");
  return t.take();
}

std::vector<std::string> resources_upsert_requests(std::size_t documents, std::size_t batch) {
  // The same generator and seed as hits_answer(documents), drawn in the same
  // order, so the stored sources are the hits of that answer.
  Rng rng(kSeed + documents);
  std::vector<std::string> out;
  for (std::size_t first = 0; first < documents; first += batch) {
    const std::size_t end = std::min(documents, first + batch);
    Text t((end - first) * 1'700 + 128);
    t.raw(R"({"operation":"upsert","dataset":"resources","documents":[)");
    for (std::size_t i = first; i < end; ++i) {
      if (i != first) t.c(',');
      t.raw(R"({"id":")").num(kFirstHitId + i).raw(R"(","source":)");
      resource_source(t, rng, i);
      t.c('}');
    }
    t.raw("]}");
    out.push_back(t.take());
  }
  return out;
}

std::vector<std::string> scroll_answers(std::size_t hits, std::size_t pages) {
  static constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string page = hits_answer(hits);
  std::vector<std::string> out;
  for (std::size_t p = 0; p < pages; ++p) {
    const std::string order = R"({"order_by_str":"id asc","order_by":[{"attr":"id","desc":false,"value":)" +
                              std::to_string(kFirstHitId + (p + 1) * hits - 1) + R"(,"type":"int"}]})";
    std::string token;
    for (std::size_t i = 0; i < order.size(); i += 3) {
      const std::size_t n = std::min<std::size_t>(3, order.size() - i);
      std::uint32_t v = 0;
      for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(order[i + k]) : 0u);
      for (std::size_t k = 0; k < 4; ++k) token += k <= n ? kBase64[(v >> (18 - 6 * k)) & 63] : '=';
    }
    // The token follows "hits" at the end of the answer, as the server writes it.
    out.push_back(page.substr(0, page.size() - 1) + R"(,"scroll":")" + token + "\"}");
  }
  return out;
}

std::string bulk_answer() {
  return R"({"items":[{"bulk":{"table":"resources","_id":5764607523034235879,"created":1000,"deleted":0,)"
         R"("updated":0,"result":"created","status":201}}],"current_line":1001,"skipped_lines":0,"errors":false,)"
         R"("error":""})";
}

std::string scroll_request(std::size_t limit, std::string_view cursor) {
  Text t(256 + cursor.size());
  t.raw(R"({"operation":"scan","dataset":"resources","query":{"limit":)").num(limit);
  if (!cursor.empty()) t.raw(R"(,"cursor":")").raw(cursor).c('"');
  t.raw("}}");
  return t.take();
}

std::string count_request() {
  return R"({"operation":"count","dataset":"resources","query":{"filter":)"
         R"({"kind":"condition","field":"status","op":"eq","value":"active"}}})";
}

std::string search_request(std::size_t limit) {
  Text t(256);
  t.raw(R"({"operation":"search","dataset":"resources","query":{"filter":{"kind":"and","clauses":[)");
  t.raw(R"({"kind":"condition","field":"status","op":"eq","value":"active"},)");
  t.raw(R"({"kind":"condition","field":"member_count","op":"gte","value":100}]},)");
  t.raw(R"("sort":[{"field":"member_count","descending":true}],"limit":)").num(limit).raw("}}");
  return t.take();
}

std::string scan_request(std::size_t limit) {
  Text t(256);
  t.raw(R"({"operation":"scan","dataset":"resources","query":{"filter":)");
  t.raw(R"({"kind":"condition","field":"status","op":"eq","value":"active"},"limit":)").num(limit).raw("}}");
  return t.take();
}

}  // namespace msp::bench
