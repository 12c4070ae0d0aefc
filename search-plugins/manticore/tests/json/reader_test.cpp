// Values, nesting depth, object order and the pull-parser protocol.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "json/document.h"
#include "json/reader.h"
#include "json/reader_internal.h"
#include "json/text_value.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

// The keys of an object, in its order.
std::vector<std::string> keys_of(const Value& v) {
  std::vector<std::string> keys;
  for (const Member& m : v.as_object()) keys.emplace_back(m.key);
  return keys;
}
std::vector<std::string> keys_of(const TextValue& v) {
  std::vector<std::string> keys;
  for (const TextMember m : v.as_object()) keys.emplace_back(m.key);
  return keys;
}

TEST(Reader, ReadsEveryKind) {
  EXPECT_TRUE(must_parse("null").is_null());
  EXPECT_EQ(must_parse("true"), Value(true));
  EXPECT_EQ(must_parse("false"), Value(false));
  EXPECT_EQ(must_parse("\"x\""), Value("x"));
  EXPECT_EQ(must_parse("[]"), arr({}));
  EXPECT_EQ(must_parse("{}"), obj({}));
  EXPECT_EQ(must_parse(" \t\r\n[1, \"a\" ,null,[true],{}]\n "),
            arr({Value(1), Value("a"), Value(), arr({Value(true)}), obj({})}));

  Value v = must_parse("{\"list\":[1,-2,3.5],\"obj\":{\"k\":\"v\"},\"s\":\"t\"}");
  ASSERT_TRUE(v.is_object());
  EXPECT_EQ(*v.find("list"), arr({Value(1), Value(-2), Value(3.5)}));
  EXPECT_EQ(*v.find("obj")->find("k"), Value("v"));
  EXPECT_EQ(v.find("missing"), nullptr);
  EXPECT_EQ(v.find("list")->find("k"), nullptr);  // not an object
}

// Space of every kind between every two tokens reads as the compact text; a
// byte above space where a value is due is that byte, not space.
TEST(Reader, SpaceBetweenTokensIsSkipped) {
  const std::string compact = R"({"a":[1,"x",true,-2.5,null,{}],"b":{"c":[]}})";
  // Every space of the template stands for a separator (the strings hold none).
  const std::string spaced_template = R"( { "a" : [ 1 , "x" , true , -2.5 , null , { } ] , "b" : { "c" : [ ] } } )";
  for (const std::string sep : {" ", "\t", "\n", "\r", " \r\n\t "}) {
    std::string spaced;
    for (const char c : spaced_template) {
      if (c == ' ') {
        spaced += sep;
      } else {
        spaced += c;
      }
    }
    auto v = parse_kept(spaced);
    ASSERT_TRUE(v) << v.error().message;
    EXPECT_EQ(to_string(*v), compact);
  }
  for (const std::string text : {"[1,\n\n \x7f]", "[1,\n\n \xc3\xa9]", "[1,\n\n !]"}) {
    auto v = parse_kept(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().message, "expected value at line 3 column 2") << text;
  }
}

TEST(Reader, NestingStopsAtTheHundredTwentyEighthLevel) {
  for (char open : {'[', '{'}) {
    auto level = [&](int n) {
      std::string s;
      for (int i = 0; i < n; ++i) s += open == '[' ? "[" : "{\"k\":";
      s += "0";
      for (int i = 0; i < n; ++i) s += open == '[' ? ']' : '}';
      return s;
    };
    EXPECT_TRUE(parse(level(127))) << open;
    auto deep = parse(level(128));
    ASSERT_FALSE(deep) << open;
    EXPECT_NE(deep.error().message.find("recursion limit exceeded at line 1 column "), std::string::npos);
  }
  // Leaving a container gives its level back: siblings may each go 127 deep.
  std::string wide = "[";
  for (int k = 0; k < 3; ++k) {
    if (k > 0) wide += ',';
    wide += std::string(126, '[') + std::string(126, ']');
  }
  wide += "]";
  EXPECT_TRUE(parse(wide));
  // skip_value counts the same levels.
  std::string ok = std::string(127, '[') + std::string(127, ']');
  Reader r1(ok);
  EXPECT_TRUE(r1.skip_value());
  std::string bad = std::string(128, '[') + std::string(128, ']');
  Reader r2(bad);
  auto s = r2.skip_value();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "recursion limit exceeded at line 1 column 128");
}

TEST(Reader, ObjectsComeOutSortedWithTheLaterDuplicate) {
  Value v = must_parse("{\"b\":1,\"a\":2,\"c\":3,\"a\":4}");
  EXPECT_EQ(keys_of(v), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(*v.find("a"), Value(4));

  // Three of one key, not adjacent: the last one wins.
  Value w = must_parse("{\"k\":1,\"z\":0,\"k\":2,\"a\":0,\"k\":3}");
  EXPECT_EQ(w.as_object().size(), 3u);
  EXPECT_EQ(*w.find("k"), Value(3));

  // Byte order: a prefix first, non-ASCII after ASCII, escapes compared unescaped.
  Value u = must_parse("{\"\xc3\xa9\":1,\"z\":2,\"ab\":3,\"a\":4,\"\":5,\"\\u0041\":6}");
  EXPECT_EQ(keys_of(u), (std::vector<std::string>{"", "A", "a", "ab", "z", "\xc3\xa9"}));
  EXPECT_EQ(to_string(u), "{\"\":5,\"A\":6,\"a\":4,\"ab\":3,\"z\":2,\"\xc3\xa9\":1}");
}

TEST(Reader, TextOrderKeepsKeysAsWrittenUntilSorted) {
  const std::string text = "[{\"b\":1,\"a\":{\"y\":1,\"x\":2,\"y\":3},\"b\":2}]";
  Document doc;
  Reader r(text);
  auto v = r.read_text_value(doc);
  ASSERT_TRUE(v);
  ASSERT_TRUE(r.finish());
  ASSERT_TRUE(v->is_array());
  const TextValue first = v->as_array()[0];
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(keys_of(first), (std::vector<std::string>{"b", "a", "b"}));
  EXPECT_EQ(keys_of(first.as_object()[1].value), (std::vector<std::string>{"y", "x", "y"}));
  EXPECT_EQ(first.as_object()[2].value.scalar(), Value(2));
  // A container is no scalar: it comes out empty, never with its text-order members.
  EXPECT_EQ(first.scalar(), obj({}));
  EXPECT_EQ(v->scalar(), arr({}));

  Value n = sorted_value(doc, *v);
  EXPECT_EQ(n, must_parse(text));
  EXPECT_EQ(to_string(n), "[{\"a\":{\"x\":2,\"y\":3},\"b\":2}]");
  EXPECT_EQ(*n.as_array()[0].find("a")->find("y"), Value(3));
  // Scalars and empty containers come through as they are.
  for (const char* same : {"7", "\"s\"", "null", "[]", "{}", "[[],{}]"}) {
    Reader s(same);
    auto t = s.read_text_value(doc);
    ASSERT_TRUE(t) << same;
    EXPECT_EQ(sorted_value(doc, *t), must_parse(same)) << same;
  }
}

TEST(Reader, PullProtocolWalksAnObject) {
  const std::string text = " {\"name\":\"n\\u00e9\", \"skip\":{\"deep\":[1,{\"x\":null}]}, \"n\":7} ";
  Reader r(text);
  ASSERT_EQ(r.peek_ws(), '{');
  ASSERT_TRUE(r.begin_object());
  bool first = true;
  std::vector<std::string> seen;
  Value n;
  while (true) {
    auto key = r.next_key(first);
    ASSERT_TRUE(key) << key.error().message;
    if (!*key) break;
    std::string k(**key);
    seen.push_back(k);
    ASSERT_TRUE(r.read_colon());
    if (k == "name") {
      ASSERT_EQ(r.peek_ws(), '"');
      auto s = r.read_string();
      ASSERT_TRUE(s);
      EXPECT_EQ(*s, "n\xc3\xa9");
    } else if (k == "n") {
      ASSERT_EQ(r.peek_ws(), '7');
      auto num = r.read_number();
      ASSERT_TRUE(num);
      n = *num;
    } else {
      ASSERT_TRUE(r.skip_value());
    }
  }
  ASSERT_TRUE(r.end_object());
  ASSERT_TRUE(r.finish());
  EXPECT_EQ(seen, (std::vector<std::string>{"name", "skip", "n"}));
  EXPECT_EQ(n, Value(7));
  EXPECT_EQ(r.peek(), -1);  // every byte read
}

TEST(Reader, PullProtocolWalksAnArrayAndLiterals) {
  Reader r("[true, null ,false]");
  ASSERT_TRUE(r.begin_array());
  bool first = true;
  std::vector<Value> items;
  while (true) {
    auto more = r.next_element(first);
    ASSERT_TRUE(more);
    if (!*more) break;
    auto v = r.read_literal();
    ASSERT_TRUE(v);
    items.push_back(*v);
  }
  ASSERT_TRUE(r.end_array());
  EXPECT_TRUE(r.finish());
  EXPECT_EQ(items, (std::vector<Value>{Value(true), Value(), Value(false)}));
}

// A decoder that stops after some elements or members and closes the container.
struct EarlyEnd {
  std::string text;
  int read;  // elements or members read before closing
  std::string message;
};

TEST(Reader, EndArrayRefusesWhatFollows) {
  const std::vector<EarlyEnd> cases = {
      {"[1,2]", 1, "trailing characters at line 1 column 4"},
      {"[1,]", 1, "trailing comma at line 1 column 4"},
      {"[1, ]", 1, "trailing comma at line 1 column 5"},
      {"[1 2]", 1, "trailing characters at line 1 column 4"},
      {"[1", 1, "EOF while parsing a list at line 1 column 2"},
      {"[1,", 1, "trailing characters at line 1 column 3"},
      {"[", 0, "EOF while parsing a list at line 1 column 1"},
      {"[1]", 1, ""},
      {"[ ]", 0, ""},
  };
  for (const EarlyEnd& c : cases) {
    Reader r(c.text);
    ASSERT_TRUE(r.begin_array());
    bool first = true;
    for (int i = 0; i < c.read; ++i) {
      ASSERT_TRUE(r.next_element(first).value_or(false)) << c.text;
      ASSERT_TRUE(r.skip_value()) << c.text;
    }
    Status s = r.end_array();
    if (c.message.empty()) {
      EXPECT_TRUE(s) << c.text;
      EXPECT_TRUE(r.finish()) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().message, c.message) << c.text;
    }
  }
}

TEST(Reader, EndObjectRefusesWhatFollows) {
  const std::vector<EarlyEnd> cases = {
      {"{\"a\":1,\"b\":2}", 1, "trailing comma at line 1 column 7"},
      {"{\"a\":1 x}", 1, "trailing characters at line 1 column 8"},
      {"{\"a\":1", 1, "EOF while parsing an object at line 1 column 6"},
      {"{\"a\":1}", 1, ""},
      {"{ }", 0, ""},
  };
  for (const EarlyEnd& c : cases) {
    Reader r(c.text);
    ASSERT_TRUE(r.begin_object());
    bool first = true;
    for (int i = 0; i < c.read; ++i) {
      auto key = r.next_key(first);
      ASSERT_TRUE(key && *key) << c.text;
      ASSERT_TRUE(r.read_colon()) << c.text;
      ASSERT_TRUE(r.skip_value()) << c.text;
    }
    Status s = r.end_object();
    if (c.message.empty()) {
      EXPECT_TRUE(s) << c.text;
      EXPECT_TRUE(r.finish()) << c.text;
    } else {
      ASSERT_FALSE(s) << c.text;
      EXPECT_EQ(s.error().message, c.message) << c.text;
    }
  }
}

// Puts the reader at byte `pos` of its text (through the reader's internal
// access, whose fault it discards).
void move_to(Reader& r, std::size_t pos) { (void)ReaderAccess::fail_at(r, pos, Fault::ExpectedValue); }

TEST(Reader, ErrorsAreMadeAtTheCurrentOrNextByte) {
  Reader r("ab\ncd");
  EXPECT_EQ(r.error("m").message, "m at line 1 column 0");
  EXPECT_EQ(r.peek_error("m").message, "m at line 1 column 1");
  move_to(r, 2);
  EXPECT_EQ(r.error("m").message, "m at line 1 column 2");
  EXPECT_EQ(r.peek_error("m").message, "m at line 2 column 0");  // the line feed counts as read
  move_to(r, 5);
  EXPECT_EQ(r.peek(), -1);
  EXPECT_EQ(r.peek_error("m").message, "m at line 2 column 2");  // at the end nothing more is read
}

TEST(Reader, ScalarReadsAtTheEndReportEof) {
  Reader r("");
  auto n = r.read_number();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "EOF while parsing a value at line 1 column 0");
  auto l = r.read_literal();
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().message, "EOF while parsing a value at line 1 column 0");
  auto s = r.read_string();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "EOF while parsing a string at line 1 column 0");
}

TEST(Reader, StringViewsSurviveUntilTheNextString) {
  Reader r("[\"plain\",\"esc\\\"aped\",\"last\"]");
  ASSERT_TRUE(r.begin_array());
  bool first = true;
  ASSERT_TRUE(r.next_element(first).value_or(false));
  auto a = r.read_string();
  ASSERT_TRUE(r.next_element(first).value_or(false));
  auto b = r.read_string();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, "plain");  // an unescaped string views the text itself
  EXPECT_EQ(*b, "esc\"aped");
  ASSERT_TRUE(r.next_element(first).value_or(false));
  auto c = r.read_string();
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, "last");
  EXPECT_FALSE(r.next_element(first).value_or(true));
  EXPECT_TRUE(r.end_array());
}

TEST(Document, BuildsObjectsInKeyOrderOnce) {
  Document doc;
  std::vector<Member> members = {{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}, {"c", Value("x")},
                                 {"", Value(0)},  {"\xff", Value(9)}, {"a", Value(true)}};
  Value o = doc.object(members);
  // The later of equal keys wins; "\xff" is above every ASCII key, compared unsigned.
  EXPECT_EQ(to_string(o), "{\"\":0,\"a\":true,\"b\":3,\"c\":\"x\",\"\xff\":9}");
  EXPECT_EQ(o.as_object().size(), 5u);
  EXPECT_EQ(*o.find("b"), Value(3));
  EXPECT_EQ(o.find("zz"), nullptr);
  EXPECT_EQ(*o.find("\xff"), Value(9));

  // Keys and strings are the document's own copies.
  std::string key = "dynamic";
  std::string text = "copied";
  Value d = doc.object({{key, doc.string(text)}});
  key.assign("changed");
  text.assign("changed");
  EXPECT_EQ(to_string(d), "{\"dynamic\":\"copied\"}");

  const std::span<const Member> sorted = o.as_object().members();
  Value again = doc.sorted_object(std::vector<Member>(sorted.begin(), sorted.end()));
  EXPECT_EQ(again, o);
  EXPECT_FALSE(doc.object({{"a", Value(1)}}) == doc.object({{"a", Value(2)}}));
  EXPECT_EQ(to_string(doc.array({Value(1), o.as_object().members()[0].value, Value()})), "[1,0,null]");
}

TEST(Document, ValuesOutliveMovesAndKeptDocuments) {
  Document answer = *parse_owned(std::string(300, ' ') + "{\"hits\":[{\"_source\":{\"t\":\"long enough text\"}}]}");
  const Value source = *answer.root().find("hits")->as_array()[0].find("_source");
  Document moved = std::move(answer);
  EXPECT_EQ(to_string(source), "{\"t\":\"long enough text\"}");

  // A result placed in its own document keeps the answer's storage; the subtree is not copied.
  Document result;
  result.keep(std::move(moved));
  result.set_root(result.object({{"document", source}}));
  EXPECT_EQ(result.root().find("document")->find("t")->as_string().data(), source.find("t")->as_string().data());
  Document last = std::move(result);
  EXPECT_EQ(to_string(last.root()), "{\"document\":{\"t\":\"long enough text\"}}");

  // A value read under a plain key and placed under one that needs escaping is written escaped.
  Document placed;
  placed.view(last);
  placed.set_root(placed.object({{"q\"k\n", *source.find("t")}}));
  EXPECT_EQ(to_string(placed.root()), "{\"q\\\"k\\n\":\"long enough text\"}");

  // import copies deep, into storage of its own.
  Document copy;
  copy.set_root(copy.import(last.root()));
  last = Document();
  EXPECT_EQ(to_string(copy.root()), "{\"document\":{\"t\":\"long enough text\"}}");
}

TEST(Document, ParseCopiesTheTextParseOwnedKeepsIt) {
  std::string text = "[\"abc\",\"d\\u00e9f\"]";
  Document copied = *parse(text);
  std::string long_text = "[\"" + std::string(400, 'x') + "\"]";
  const char* bytes = long_text.data();
  Document owned = *parse_owned(std::move(long_text));
  text.assign(text.size(), ' ');
  EXPECT_EQ(to_string(copied.root()), "[\"abc\",\"d\xc3\xa9" "f\"]");
  EXPECT_EQ(owned.root().as_array()[0].as_string().data(), bytes + 2);  // viewed in place
  EXPECT_GE(owned.bytes_held(), 404u);
}

// One document holding one value at a time: each read after clear() is the
// value read_value makes, its plain strings viewed in the text, and a cleared
// document keeps one block, so reading value after value does not grow it.
TEST(Document, ClearedForOneValueAtATime) {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) {
    text += std::string(i ? "," : "") + R"({"k":")" + std::string(static_cast<std::size_t>(i) * 53, 'v') +
            R"(","e":"a\tb","n":[1,-2,3.5],"k":)" + std::to_string(i) + "}";
  }
  text += "]";
  const Document whole = *parse(text);
  Reader r(text);
  ASSERT_TRUE(r.begin_array());
  Document one;
  bool first = true;
  std::size_t i = 0;
  std::size_t held_after_first = 0;
  while (*r.next_element(first)) {
    one.clear();
    EXPECT_EQ(one.bytes_used(), 0u);
    const Result<Value> v = r.read_value_viewing_text(one);
    ASSERT_TRUE(v);
    ASSERT_LT(i, whole.root().as_array().size());
    EXPECT_EQ(*v, whole.root().as_array()[i]) << i;
    EXPECT_EQ(to_string(*v), to_string(whole.root().as_array()[i])) << i;
    const std::string_view e = v->find("e")->as_string();
    EXPECT_FALSE(e.data() >= text.data() && e.data() < text.data() + text.size()) << "unescaped into the document";
    EXPECT_GT(one.bytes_used(), 0u);
    EXPECT_LE(one.bytes_used(), one.bytes_held());
    if (i == 0) held_after_first = one.bytes_held();
    ++i;
  }
  EXPECT_EQ(i, 200u);
  EXPECT_TRUE(r.end_array());
  EXPECT_LE(one.bytes_held(), std::max<std::size_t>(held_after_first, 64 << 10));
  // A plain string is a view of the text.
  Document d;
  const std::string_view source = R"(["abcdef"])";
  Reader viewing(source);
  const Result<Value> list = viewing.read_value_viewing_text(d);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->as_array()[0].as_string().data(), source.data() + 2);
}

// A reader's limit holds for all the values it reads after, together: the
// reads that fit succeed, the one that passes it fails where it ran out.
TEST(Reader, MemoryLimitCountsEveryReadTogether) {
  std::string list = "[0";
  for (int i = 1; i < 1000; ++i) list += ",0";
  list += "]";
  const std::string text = "[" + list + "," + list + "," + list + "]";
  Reader r(text);
  // The stack of waiting elements (1,024 of 16 bytes, grown once) and two
  // lists of 1,000 nodes fit; the third list does not.
  r.limit_memory(1024 * sizeof(Value) + 2 * 1000 * sizeof(Value) + 8000);
  ASSERT_TRUE(r.begin_array());
  Document d;
  bool first = true;
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(*r.next_element(first));
    const Result<Value> fits = r.read_value_viewing_text(d);
    ASSERT_TRUE(fits) << i << ": " << fits.error().message;
    EXPECT_EQ(fits->as_array().size(), 1000u);
  }
  ASSERT_TRUE(*r.next_element(first));
  const Result<Value> past = r.read_value_viewing_text(d);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().message.substr(0, past.error().message.find(" at line")), "memory budget exceeded");
}

TEST(Value, ToDoubleConvertsEveryNumberKind) {
  EXPECT_EQ(Value(std::uint64_t{18446744073709551615u}).to_double(), 18446744073709551616.0);
  EXPECT_EQ(Value(std::int64_t{-5}).to_double(), -5.0);
  EXPECT_EQ(Value(2.5).to_double(), 2.5);
  EXPECT_FALSE(Value(1) == Value(1.0));  // kinds differ
  EXPECT_TRUE(Value(-1).is_signed());
  EXPECT_TRUE(Value(0).is_unsigned());
}

}  // namespace
}  // namespace msp::json
