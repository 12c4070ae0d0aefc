// Search results written from the answer's text hit by hit, against the
// mapping of the same answer read as a document: the same bytes for every
// answer of the usual shape, and no result (the text untouched) for every
// other one, so that the document's reading decides on it.
#include "translate/answer/streamed_hits.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "translate/answer/results.h"

namespace msp::translate {
namespace {

using request::Query;

constexpr std::size_t kUnbounded = static_cast<std::size_t>(-1);

// The result of the answer read as a document; nullopt when it is no JSON.
std::optional<std::string> general(const std::string& answer, const Query& query, NextCursor cursor) {
  Result<json::Document> read = json::parse(answer);
  if (!read) return std::nullopt;
  return std::string(map_hits_result(read->root(), query, cursor).view());
}

std::optional<std::string> streamed(std::string answer, const Query& query, NextCursor cursor,
                                    std::size_t budget = kUnbounded) {
  const std::string before = answer;
  std::optional<json::MallocText> result = stream_hits_result(answer, query, cursor, budget);
  if (!result) {
    EXPECT_EQ(answer, before) << "an answer left to the document is untouched";
    return std::nullopt;
  }
  EXPECT_TRUE(answer.empty()) << "the text is released once read";
  return std::string(result->view());
}

// The body of a recorded answer: what follows the blank line after its head.
std::string recorded_body(const std::string& file) {
  std::ifstream in(std::string(MSP_TEST_DATA_DIR) + "/manticore-answers/" + file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::string all = text.str();
  const std::size_t response = all.find("### RESPONSE:");
  const std::size_t crlf = all.find("\r\n\r\n", response);
  if (crlf != std::string::npos) return all.substr(crlf + 4);
  return all.substr(all.find("\n\n", response) + 2);
}

// n hits of growing size, each source with its keys out of order, a
// duplicate key (the later counts), escapes, UTF-8 and nested values; every
// 500th hit holds a string past the largest arena block.
std::string many_hits(int n) {
  std::string hits;
  for (int i = 0; i < n; ++i) {
    if (i != 0) hits += ",";
    hits += R"({"_id":)" + std::to_string(5764607523034234880ULL + static_cast<unsigned>(i)) + R"(,"_score":1,)";
    hits += R"("_source":{"z":)" + std::to_string(-i) + R"(,"title":"line\nfeed \"q\" \u00e9 ключ 🐈",)";
    hits += R"("a":[1.5,2e3,true,null,{"y":1,"x":[]}],"z":)" + std::to_string(i) + R"(,"pad":")";
    hits += std::string(static_cast<std::size_t>(i % 97) * 7 + (i % 500 == 0 ? 70000 : 0), 'p') + R"("}})";
  }
  return R"({"took":3,"timed_out":false,"hits":{"total":)" + std::to_string(n) +
         R"(,"total_relation":"eq","hits":[)" + hits + "]}}";
}

TEST(StreamedHits, WritesWhatTheDocumentMappingWrites) {
  struct Case {
    const char* name;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no hits member", "{}"},
      {"only other members", R"({"took":1,"timed_out":false,"warning":{"a":[1]}})"},
      {"hits without list", R"({"hits":{"total":3}})"},
      {"empty list", R"({"hits":{"hits":[],"total":0}})"},
      {"ids of every kind",
       R"({"hits":{"hits":[{"_id":17},{"_id":"a b"},{"_id":true},{"_id":null},{"_id":-3},{"_id":1.5},{"_id":"q\"\u0001"}]}})"},
      {"hits without _id and not objects",
       R"({"hits":{"hits":[{"_source":{"a":1}},{"_id":2,"_score":2,"_source":[1]},"x",7,[],{"_id":3,"_score":"high","_source":null}]}})"},
      {"scores", R"({"hits":{"hits":[{"_id":1,"_score":0.25},{"_id":2,"_score":-7},{"_id":3,"_score":1e300}],"total":9}})"},
      {"totals that fall back", R"({"hits":{"hits":[{"_id":1}],"total":5.5}})"},
      {"negative total", R"({"hits":{"hits":[{"_id":1}],"total":-1}})"},
      {"string total", R"({"hits":{"hits":[],"total":"5"}})"},
      {"object total", R"({"hits":{"total":{"value":5},"hits":[{"_id":1}]}})"},
      {"total before and after the list", R"({"hits":{"total":4,"hits":[{"_id":1}],"total_relation":"eq"}})"},
      {"hits member not first", R"({"took":0,"timed_out":false,"hits":{"hits":[{"_id":1,"_source":{"b":2,"a":1}}]},"x":null})"},
      {"duplicates inside a source", R"({"hits":{"hits":[{"_id":1,"_source":{"k":1,"j":{"b":1,"b":2},"k":"later"}}]}})"},
      {"duplicate id in a hit", R"({"hits":{"hits":[{"_id":1,"_id":2,"_source":{}}]}})"},
      {"escaped keys", R"({"hi\u0074s":{"\u0068its":[{"\u005fid":9,"_source":{"\t":"\\","\u00e9":"/"}}]}})"},
      {"whitespace everywhere", " \r\n{ \"hits\" : { \"hits\" : [ { \"_id\" : 1 , \"_source\" : { } } ] } } \n"},
      {"deep source", R"({"hits":{"hits":[{"_id":1,"_source":{"a":[[[[[[[[{"b":[[[]]]}]]]]]]]]}}]}})"},
      {"many hits", many_hits(3000)},
      {"recorded search", recorded_body("143-search-match-title-cats.txt")},
      {"recorded match all", recorded_body("60-search-match-all.txt")},
      {"recorded limit 0", recorded_body("79-search-limit0-sorted.txt")},
      // Scroll tokens: of full and short pages, absent, escaped, twice, not a text.
      {"recorded scroll page", recorded_body("350-scroll-id-first-page.txt")},
      {"recorded short scroll page", recorded_body("352-scroll-id-next-page.txt")},
      {"recorded end of a scroll", recorded_body("353-scroll-id-next-page.txt")},
      {"recorded page without a token", recorded_body("358-scroll-rank-desc-first-page.txt")},
      {"escaped token", R"({"hits":{"hits":[{"_id":1}]},"scroll":"a\/b="})"},
      {"token before the hits", R"({"scroll":"t","hits":{"hits":[{"_id":1}]}})"},
      {"two tokens", R"({"scroll":"first","hits":{"hits":[{"_id":1}]},"scroll":"second"})"},
      {"a token then none", R"({"scroll":"first","hits":{"hits":[{"_id":1}]},"scroll":7})"},
      {"token not a text", R"({"hits":{"hits":[{"_id":1}]},"scroll":true})"},
  };
  for (const Case& c : cases) {
    for (const NextCursor cursor : {NextCursor::none, NextCursor::offset, NextCursor::scroll}) {
      for (const std::uint64_t limit : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{4}, std::uint64_t{3000}}) {
        Query q;
        q.limit = limit;
        q.offset = 10;
        const std::optional<std::string> expected = general(c.answer, q, cursor);
        ASSERT_TRUE(expected) << c.name;
        const std::optional<std::string> got = streamed(c.answer, q, cursor);
        // A full scroll page without a token is left to the document, where the scan fails.
        const Result<json::Document> read = json::parse(c.answer);
        if (cursor == NextCursor::scroll && full_page_without_token(read->root(), q)) {
          EXPECT_EQ(got, std::nullopt) << c.name << " limit " << limit;
          continue;
        }
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, *expected) << c.name << " cursor " << static_cast<int>(cursor) << " limit " << limit;
      }
    }
  }
}

TEST(StreamedHits, LeavesEveryOtherAnswerToTheDocument) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not an object", "[1,2]"},
      {"a scalar", "7"},
      {"two hits members", R"({"hits":{"hits":[{"_id":1}]},"hits":{"hits":[{"_id":2}]}})"},
      {"two lists", R"({"hits":{"hits":[{"_id":1}],"hits":[{"_id":2}]}})"},
      {"an error member", R"({"error":"refused","hits":{"hits":[]}})"},
      {"an error member after the hits", R"({"hits":{"hits":[{"_id":1}]},"error":"late"})"},
      {"an escaped error key", R"({"\u0065rror":"x"})"},
      {"empty text", ""},
      {"only space", "  "},
      {"cut short in a hit", R"({"hits":{"hits":[{"_id":1},{"_id":)"},
      {"cut short after the list", R"({"hits":{"hits":[{"_id":1}])"},
      {"trailing characters", R"({"hits":{"hits":[]}} x)"},
      {"two values", R"({} {})"},
      {"trailing comma", R"({"hits":{"hits":[{"_id":1},]}})"},
      {"bad escape in a source", R"({"hits":{"hits":[{"_id":1,"_source":{"a":"\x"}}]}})"},
      {"invalid UTF-8 in a source", "{\"hits\":{\"hits\":[{\"_id\":1,\"_source\":{\"a\":\"\xC3\"}}]}}"},
      {"a number out of range", R"({"hits":{"hits":[{"_id":1,"_score":1e999}]}})"},
      {"too deep", R"({"hits":{"hits":[{"_id":1,"_source":)" + std::string(125, '[') + std::string(125, ']') + "}]}}"},
  };
  Query q;
  for (const auto& [name, answer] : cases) {
    EXPECT_EQ(streamed(answer, q, NextCursor::none), std::nullopt) << name;
  }
}

// What reading an answer in pieces gives, from its document: the result
// when the document's mapping is taken; the answer's document (or, when
// nothing was let go, its text) when only the document decides; the
// reader's own message when it is not one JSON value.
struct PieceReading {
  StreamedHits::Outcome outcome;
  std::string bytes;  // result, text, the document written compactly, or the failure
};

PieceReading read_in_pieces(const std::string& answer, const Query& q, NextCursor cursor, std::size_t piece) {
  StreamedHits streamed(q, cursor, kUnbounded);
  for (std::size_t at = 0; at < answer.size(); at += piece) streamed.feed(std::string_view(answer).substr(at, piece));
  PieceReading r{streamed.finish(), {}};
  switch (r.outcome) {
    case StreamedHits::Outcome::result: r.bytes = std::string(streamed.take_result().view()); break;
    case StreamedHits::Outcome::text: r.bytes = streamed.take_text(); break;
    case StreamedHits::Outcome::document: {
      const json::Document document = streamed.take_document();
      r.bytes = json::to_string(document.root());
      break;
    }
    case StreamedHits::Outcome::failure: r.bytes = streamed.failure().message; break;
  }
  return r;
}

TEST(StreamedHits, PiecesOfAnySizeGiveWhatTheDocumentGives) {
  const std::string base = many_hits(400);
  const std::string open = base.substr(0, base.size() - 1);  // the root left open
  std::string bad_escape = base;
  bad_escape.replace(bad_escape.rfind("line\\nfeed"), 11, "line\\xfeed");
  std::string bad_hex = base;
  bad_hex.replace(bad_hex.rfind("line\\nfeed"), 11, "line\\u\"feed");
  std::string on_lines = base;
  for (std::size_t at = on_lines.find(",\"_score\""); at != std::string::npos; at = on_lines.find(",\"_score\"", at + 3)) {
    on_lines.insert(at + 1, "\n  ");
  }
  enum class Expect { result, text, document, failure };  // as StreamedHits::Outcome
  struct Case {
    const char* name;
    std::string answer;
    Expect expect;
  };
  const std::vector<Case> cases = {
      {"usual", base, Expect::result},
      {"on many lines", on_lines, Expect::result},
      {"an empty error after the hits", open + R"(,"error":""})", Expect::result},
      {"a refusal after the hits", open + R"(,"error":"refused \"late\"","warning":[1,{"b":2,"a":1}]})", Expect::document},
      {"a refusal before the hits", R"({"error":"refused",)" + base.substr(1), Expect::text},
      {"a second hits object", open + R"(,"hits":{"hits":[{"_id":1,"_source":{"a":1}}],"total":1}})", Expect::document},
      {"a second list", base.substr(0, base.size() - 2) + R"(,"hits":[{"_id":7}]}})", Expect::document},
      {"not an object", "[" + base + "]", Expect::text},
      {"not JSON at once", "<html>" + base, Expect::text},
      {"cut short", base.substr(0, base.size() - 3), Expect::failure},
      {"cut short on many lines", on_lines.substr(0, on_lines.size() - 40), Expect::failure},
      {"trailing characters", base + "\n x", Expect::failure},
      {"a bad escape in a late hit", bad_escape, Expect::failure},
      {"a hex escape cut by a quote in a late hit", bad_hex, Expect::failure},
      {"a hex escape cut by a quote at the end", open.substr(0, open.size() - 1) + R"(,"x":"\u"}})", Expect::failure},
      {"a trailing comma at the end", open + ",}", Expect::failure},
  };
  Query q;
  q.limit = 400;
  for (const Case& c : cases) {
    for (const NextCursor cursor : {NextCursor::none, NextCursor::offset, NextCursor::scroll}) {
      const Result<json::Document> read = json::parse(c.answer);
      std::string expected;
      if (c.expect == Expect::result) expected = std::string(map_hits_result(read->root(), q, cursor).view());
      if (c.expect == Expect::document) expected = json::to_string(read->root());
      if (c.expect == Expect::text) expected = c.answer;
      if (c.expect == Expect::failure) expected = read.error().message;
      // A full scroll page without a token is the document's to refuse.
      Expect expect = c.expect;
      if (expect == Expect::result && cursor == NextCursor::scroll && full_page_without_token(read->root(), q)) {
        expect = Expect::document;
        expected = json::to_string(read->root());
      }
      for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1000}, std::size_t{16384}}) {
        const PieceReading got = read_in_pieces(c.answer, q, cursor, piece);
        EXPECT_EQ(static_cast<int>(got.outcome), static_cast<int>(expect)) << c.name << " piece " << piece;
        EXPECT_EQ(got.bytes, expected) << c.name << " piece " << piece;
      }
    }
  }
}

// Members of other kinds, repeated members that are not the list's objects,
// and error members that are no error text are read as the document reads
// them.
TEST(StreamedHits, ReadsUnusualMembersAsTheDocumentDoes) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"hits not an object", R"({"hits":[{"_id":1}]})"},
      {"list not an array", R"({"hits":{"hits":{"_id":1},"total":3}})"},
      {"two totals", R"({"hits":{"total":1,"hits":[],"total":2}})"},
      {"two scroll tokens", R"({"scroll":"a","hits":{"hits":[{"_id":1}]},"scroll":"b"})"},
      {"an empty error member after the hits", R"({"hits":{"hits":[{"_id":1}]},"error":""})"},
      {"an escaped error key", R"({"\u0065rror":null})"},
  };
  Query q;
  q.limit = 1;
  for (const auto& [name, answer] : cases) {
    for (NextCursor cursor : {NextCursor::none, NextCursor::offset, NextCursor::scroll}) {
      const std::optional<std::string> expected = general(answer, q, cursor);
      ASSERT_TRUE(expected) << name;
      const std::optional<std::string> got = streamed(answer, q, cursor);
      // A full scroll page without a token is the document's to refuse.
      if (got || cursor != NextCursor::scroll) {
        EXPECT_EQ(got, expected) << name;
      }
    }
  }
}

// The budget counts what the answer's document takes: tiny values past it
// leave the answer to the document (whose reading then fails on the same
// budget); an answer of the same size that costs less is written.
TEST(StreamedHits, KeepsToTheMemoryBudget) {
  constexpr std::size_t kBody = 512 * 1024;
  constexpr std::size_t kBudget = 1 << 20;
  std::string tiny = R"({"hits":{"hits":[0)";
  while (tiny.size() < kBody) tiny += ",0";
  tiny += "]}}";
  std::string tiny_sources = R"({"hits":{"hits":[{"_id":1,"_source":[0)";
  while (tiny_sources.size() < kBody) tiny_sources += ",0";
  tiny_sources += "]}]}}";
  const std::string large_string = R"({"hits":{"hits":[{"_id":1,"_source":")" + std::string(kBody, 'x') + R"("}]}})";
  Query q;
  for (const std::string* refused : {&tiny, &tiny_sources}) {
    EXPECT_FALSE(json::parse_owned(*refused, kBudget)) << "the document's reading refuses it too";
    EXPECT_EQ(streamed(*refused, q, NextCursor::none, kBudget), std::nullopt);
  }
  EXPECT_TRUE(json::parse_owned(large_string, kBudget));
  EXPECT_EQ(streamed(large_string, q, NextCursor::none, kBudget), general(large_string, q, NextCursor::none));
}

// The least budget a document of the text is read in.
std::size_t least_budget(const std::string& text) {
  std::size_t low = 0;
  std::size_t high = 64 * text.size() + 65536;
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    if (json::parse_owned(text, mid)) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  return low;
}

// n hits of one small field each, the shape whose document costs the most
// beside its text; `space` puts line feeds and spaces between the tokens of
// the answer's outer levels (the failure's position is then on other lines).
std::string small_hits(int n, bool space) {
  const std::string sep = space ? "\n " : "";
  std::string text = "{\"took\":1," + sep + "\"timed_out\":false," + sep + "\"hits\":" + sep + "{\"total\":" +
                     std::to_string(n) + ",\"total_relation\":\"eq\"," + sep + "\"hits\":" + sep + "[";
  for (int i = 0; i < n; ++i) {
    if (i != 0) text += "," + sep;
    text += "{\"_id\":" + std::to_string(i + 1) + ",\"_score\":1,\"_source\":{\"a\":" + std::to_string(i % 10) + "}}";
  }
  return text + sep + "]" + sep + "}" + sep + "}";
}

// Fed in pieces with the bytes read let go, an answer fits its budget
// exactly when its document's reading does, and past it fails with that
// reading's own message and position: at the least budget the document
// fits in, one byte less and more, and budgets that run out in its middle.
TEST(StreamedHits, FitsTheBudgetExactlyWhenTheDocumentDoes) {
  struct Case {
    const char* name;
    std::string answer;
  };
  std::string tiny = R"({"hits":{"hits":[0)";
  for (int i = 0; i < 3000; ++i) tiny += ",0";
  tiny += "]}}";
  std::string keyed = R"({"z":1,"t\u006fok":2,"z":3,"hits":{"total_relation":"eq","h\u0069ts":[)";
  for (int i = 0; i < 700; ++i) keyed += std::string(i == 0 ? "" : ",") + R"({"_id":1,"_source":{"k\u0065y":"v\n"}})";
  keyed += R"(],"total":700},"a":{"b":[[],[[]]]}})";
  std::string deep = R"({"hits":{"hits":[)";
  for (int i = 0; i < 300; ++i) deep += std::string(i == 0 ? "" : ",") + std::string(40, '[') + std::string(40, ']');
  deep += "]}}";
  const std::vector<Case> cases = {
      {"small hits", small_hits(2000, false)},
      {"small hits across lines", small_hits(1500, true)},
      {"tiny values", tiny},
      {"escaped and repeated keys around the list", keyed},
      {"deep hits", deep},
  };
  Query q;
  for (const Case& c : cases) {
    const std::size_t least = least_budget(c.answer);
    ASSERT_GT(least, 64u) << c.name;
    for (const std::size_t budget :
         {least - 1, least, least + 1, least + 64, 2 * least, least / 2, least * 3 / 4, least - 64}) {
      const Result<json::Document> document = json::parse_owned(c.answer, budget);
      for (const std::size_t piece : {std::size_t{7}, std::size_t{1000}, std::size_t{16384}}) {
        for (const std::size_t release_after : {std::size_t{1}, std::size_t{64}}) {
          SCOPED_TRACE(std::string(c.name) + ", budget " + std::to_string(budget) + " (least " +
                       std::to_string(least) + "), pieces of " + std::to_string(piece) + ", let go after " +
                       std::to_string(release_after));
          StreamedHits s(q, NextCursor::none, budget, 0, 0, release_after);
          for (std::size_t at = 0; at < c.answer.size(); at += piece) {
            s.feed(std::string_view(c.answer).substr(at, piece));
          }
          const StreamedHits::Outcome outcome = s.finish();
          if (document) {
            ASSERT_EQ(outcome, StreamedHits::Outcome::result);
            EXPECT_EQ(s.take_result().view(), map_hits_result(document->root(), q, NextCursor::none).view());
          } else {
            ASSERT_EQ(outcome, StreamedHits::Outcome::failure);
            EXPECT_EQ(s.failure().message, document.error().message);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace msp::translate
