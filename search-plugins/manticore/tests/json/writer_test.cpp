// Compact output of whole values.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

// Builds values by hand or by parsing, writes them out and compares the exact bytes, since the
// compact form has no spaces and puts object members in key order whatever order they were given
// in. Both kinds of output are covered: a std::string, which is appended to and not cleared, and a
// MallocText, whose buffer passes to the caller on release. The last test runs the reader and the
// writer together, so a change in either shows there.
TEST(Writer, WritesCompactly) {
  const Value inner = obj({{"z", arr({})}, {"a", obj({})}});
  const Value outer =
      obj({{"list", arr({Value(1), Value(-2), Value(2.5), Value("s"), Value(), Value(true), Value(false)})},
           {"inner", inner}});
  EXPECT_EQ(to_string(outer), "{\"inner\":{\"a\":{},\"z\":[]},\"list\":[1,-2,2.5,\"s\",null,true,false]}");
  EXPECT_EQ(to_string(Value()), "null");
  EXPECT_EQ(to_string(arr({arr({arr({})})})), "[[[]]]");
}

TEST(Writer, AppendsToWhatIsThere) {
  std::string out = "prefix:";
  write(arr({Value("a"), Value(1)}), out);
  EXPECT_EQ(out, "prefix:[\"a\",1]");
}

// The text a C caller receives: the same bytes as the string form, across
// many reallocations, NUL-terminated and released to free().
TEST(Writer, WritesIntoAMallocText) {
  Document doc;
  std::vector<Value> items;
  // Each item holds two quotes and a newline, so escaping runs throughout the growth of the
  // buffer.
  for (int i = 0; i < 5000; ++i) items.push_back(doc.string("item \"" + std::to_string(i) + "\"\n"));
  const Value value = doc.array(items);
  MallocText out;
  out.append("[");
  write(value, out);
  out.append(",");
  // The C++ literal ends in the single byte 0x01; the expected text has the six-character escape
  // for it.
  write_string("tail\u0001", out);
  out.append("]");
  const std::string expected = "[" + to_string(value) + ",\"tail\\u0001\"]";
  EXPECT_EQ(out.view(), expected);
  char* text = out.release();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), expected);
  std::free(text);
  EXPECT_EQ(out.view(), "");

  // A text grows in place, a prefix put before it.
  MallocText grown;
  grown.append("[1,2]");
  grown.append("[1,2");
  grown.push_back(']');
  grown.prepend("{\"d\":");
  grown.append("}");
  EXPECT_EQ(grown.view(), "{\"d\":[1,2][1,2]}");
  MallocText moved = std::move(grown);
  // Five bytes of prefix, two arrays of five and one closing brace make 16.
  EXPECT_EQ(moved.size(), 16u);
  EXPECT_EQ(grown.view(), "");

  MallocText empty;
  // Releasing a text never written to still gives an allocated empty string, which the caller must
  // free.
  char* nothing = empty.release();
  ASSERT_NE(nothing, nullptr);
  EXPECT_EQ(std::string(nothing), "");
  std::free(nothing);
}

TEST(Writer, ParsedTextComesBackCompactAndSorted) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Numbers keep their kind: 1E2 becomes 100.0, while 12345678901234567890, beyond the signed
  // 64-bit range, keeps all its digits. For a repeated key the last value wins.
  const std::vector<Case> cases = {
      {" { \"b\" : [ 1 , 2 ] ,\n \"a\" : { \"y\" : null , \"x\" : \"\\u0041\" } } ",
       "{\"a\":{\"x\":\"A\",\"y\":null},\"b\":[1,2]}"},
      {"[1.0, 1E2, -0, 0.5e-6, 12345678901234567890]", "[1.0,100.0,-0.0,5e-7,12345678901234567890]"},
      {"\"\\/\\u001F\\u007f\"", "\"/\\u001f\x7f\""},
      {"{\"a\":1,\"a\":[true]}", "{\"a\":[true]}"},
      // Strings read without escapes are copied as they are; the others are escaped again.
      {"[\"plain \xc3\xa9\x7f\",\"q\\\"uote\",\"tab\\t\",\"\\u0000\"]",
       "[\"plain \xc3\xa9\x7f\",\"q\\\"uote\",\"tab\\t\",\"\\u0000\"]"},
  };
  for (const Case& c : cases) {
    auto v = parse_kept(c.in);
    ASSERT_TRUE(v) << c.in << ": " << v.error().message;
    EXPECT_EQ(to_string(*v), c.out) << c.in;
  }
}

}  // namespace
}  // namespace msp::json
