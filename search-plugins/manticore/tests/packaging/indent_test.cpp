// The --pretty layout: a token-stream indentation that keeps the key order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "indent.h"

namespace msp::tools {
namespace {

struct Case {
  std::string input;
  std::string expected;
};

TEST(IndentJson, LaysOutTokensInTheirOwnOrder) {
  const std::vector<Case> cases = {
      // Scalars stand alone.
      {"42", "42"},
      {R"("text")", R"("text")"},
      {"null", "null"},
      // Empty containers stay on one line, also with space inside.
      {"{}", "{}"},
      {"[ ]", "[]"},
      {R"({"a":{},"b":[]})", "{\n  \"a\": {},\n  \"b\": []\n}"},
      // Keys keep the order of the text, not sorted.
      {R"({"status":"ok","data":null,"error":""})",
       "{\n  \"status\": \"ok\",\n  \"data\": null,\n  \"error\": \"\"\n}"},
      // Nesting indents two spaces per level.
      {R"({"a":[1,{"b":true}],"c":-1.5e+16})",
       "{\n  \"a\": [\n    1,\n    {\n      \"b\": true\n    }\n  ],\n  \"c\": -1.5e+16\n}"},
      {"[[[]]]", "[\n  [\n    []\n  ]\n]"},
      // Structural characters and escapes inside strings are copied as they are.
      {R"({"k{,}:":"[a, b]: \"q\" \\","x":"\\"})",
       "{\n  \"k{,}:\": \"[a, b]: \\\"q\\\" \\\\\",\n  \"x\": \"\\\\\"\n}"},
      // Non-ASCII UTF-8 and \u escapes pass through byte for byte.
      {R"(["é","\u00e9"])", "[\n  \"é\",\n  \"\\u00e9\"\n]"},
      // Whitespace outside strings is replaced by the layout; inside kept.
      {" {\n\t\"a\" : [ 1 , 2 ] }\r\n", "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
      {R"({"a b":" c "})", "{\n  \"a b\": \" c \"\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(indent_json(c.input), c.expected);
  }
}

TEST(IndentJson, MalformedTextIsRelaidWithoutLosingBytes) {
  const std::vector<Case> cases = {
      // An unterminated string runs to the end.
      {R"({"a":"b)", "{\n  \"a\": \"b"},
      // A trailing backslash inside an unterminated string is kept.
      {"[\"\\", "[\n  \"\\"},
      // Unbalanced closers never indent below the left margin.
      {"]}", "\n]\n}"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(indent_json(c.input), c.expected);
  }
}

}  // namespace
}  // namespace msp::tools
