// The top-level request record: accepted shapes, defaults, the operation
// enumeration, documents, and every message with its position.

#include <gtest/gtest.h>

#include <string>

#include "decode_cases.h"
#include "json/reader.h"
#include "request/decode.h"
#include "request/names.h"
#include "support/root_of.h"

namespace msp::request {
namespace {

using testing::decoded;
using testing::ErrorCase;
using testing::expect_errors;
using testing::failure_of;
using testing::Frame;
using testing::kEnd;

// An expected value: the root of the returned document, valid while it lives.
json::Document json_of(std::string_view text) {
  auto doc = json::parse(text);
  // The function returns a value, so ASSERT_* cannot be used. A text that does not parse is
  // recorded as a failure and the caller gets an empty document to compare with.
  EXPECT_TRUE(doc.has_value()) << text;
  return doc ? std::move(*doc) : json::Document();
}

// Must match the list in the `unknown variant` message character for character, order included.
constexpr std::string_view kOperations =
    "one of `describe`, `ping`, `ensure_schema`, `schema_status`, `upsert`, `patch`, `get`, `search`, `query`, "
    "`scan`, `count`, `aggregate`, `delete`, `delete_by_query`, `truncate`";

// Gives the message without its position, which a case holds separately or the caller appends.
std::string unknown_operation(std::string_view name) {
  return "unknown variant `" + std::string(name) + "`, expected " + std::string(kOperations);
}

// Only the operation is set here. The dataset is empty and still accepted: the key is required,
// but decoding asks for no particular content.
void expect_bare_ping(const PluginRequest& r) {
  EXPECT_EQ(r.operation, Operation::ping);
  EXPECT_EQ(r.dataset, "");
  EXPECT_FALSE(r.id.has_value());
  EXPECT_TRUE(r.documents.empty());
  EXPECT_FALSE(r.patch.has_value());
  EXPECT_FALSE(r.query.has_value());
}

// The array order is operation, dataset, id, documents, patch, query, and only the first two are
// required. In the long array the documents are `[]` where the other optional members are null,
// because null is no list; the Members test has that error.
TEST(RequestShapes, MinimalFormsDecodeToTheSameRequest) {
  for (std::string_view text : {
           R"({"operation":"ping","dataset":""})",
           R"({"dataset":"","operation":"ping"})",
           R"({"operation":{"ping":null},"dataset":""})",
           R"({"operation":{ "ping" : null },"dataset":""})",
           R"(["ping",""])",
           R"([{"ping":null},""])",
           R"({"operation":"ping","dataset":"","id":null,"patch":null,"query":null})",
           R"(["ping","",null,[],null,null])",
           // Unknown keys are skipped wherever they are, whatever they hold.
           R"({"z":{"a":[1,{"b":null}],"c":-1.5e3},"operation":"ping","extra":"x","dataset":"","t":true})",
           // Keys compare after unescaping.
           R"({"oper\u0061tion":"ping","d\u0061taset":""})",
           " \r\n\t{ \"operation\" : \"ping\" ,\n\"dataset\"\t:\"\" }\n ",
       }) {
    SCOPED_TRACE(text);
    expect_bare_ping(decoded(text));
  }
}

// Ties the name table to the enumeration: names[i] must decode to the enumerator with the value i,
// and that value must lead back to the same name. A new operation has to go into both at the same
// place, and the count of 15 has to follow.
TEST(RequestShapes, EveryOperationNameDecodesToItsEnumerator) {
  const auto names = operation_names();
  const auto operation_name = [&](Operation op) { return names[static_cast<std::size_t>(op)]; };
  ASSERT_EQ(names.size(), 15u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string text = R"({"dataset":"d","operation":")" + std::string(names[i]) + "\"}";
    const PluginRequest r = decoded(text);
    EXPECT_EQ(static_cast<std::size_t>(r.operation), i) << text;
    EXPECT_EQ(operation_name(r.operation), names[i]);
  }
  // `delete` is a C++ keyword, so the enumerator carries an underscore that the text in a request
  // does not have.
  EXPECT_EQ(operation_name(Operation::delete_), "delete");
  EXPECT_EQ(operation_name(Operation::delete_by_query), "delete_by_query");
}

// Duplicate keys are treated in two ways. Inside free JSON, such as a source or the patch, the
// last value wins: `"a":2,"a":3` becomes 3, and `"k":null,"k":"v"` becomes `"v"`. A repeated
// member of the request, of a document or of the query is an error instead, as the error tests
// show. The three documents also differ in form and key order.
TEST(RequestShapes, AllMembersInObjectForm) {
  const PluginRequest r = decoded(
      R"({"operation":"upsert","dataset":"news","id":"7",)"
      R"("documents":[{"id":"1","source":{"b":1,"a":2,"a":3},"score":2.5},["2",null],{"source":[1],"id":"3","score":3}],)"
      R"("patch":{"z":[1,{"y":1,"x":2}],"k":null,"k":"v"},"query":{"limit":5}})");
  EXPECT_EQ(r.operation, Operation::upsert);
  EXPECT_EQ(r.dataset, "news");
  EXPECT_EQ(r.id, "7");
  ASSERT_EQ(r.documents.size(), 3u);
  EXPECT_EQ(r.documents[0].id, "1");
  // Sources and patches are in the normal form: sorted, the later duplicate kept.
  EXPECT_EQ(r.documents[0].source, msp::testing::root_of(json_of(R"({"a":3,"b":1})")));
  EXPECT_EQ(r.documents[0].score, 2.5);
  EXPECT_EQ(r.documents[1].id, "2");
  // A null source counts as given; leaving the key out is the `missing field` error in the
  // Documents test.
  EXPECT_TRUE(r.documents[1].source.is_null());
  EXPECT_EQ(r.documents[1].score, 0.0);
  EXPECT_EQ(r.documents[2].id, "3");
  // The document from json_of is a temporary that lives until the comparison is done, so its root
  // can still be read. A root kept in a variable would be left without its document.
  EXPECT_EQ(r.documents[2].source, msp::testing::root_of(json_of("[1]")));
  // The integer `3` is accepted where a floating-point score is expected.
  EXPECT_EQ(r.documents[2].score, 3.0);
  ASSERT_TRUE(r.patch.has_value());
  EXPECT_EQ(*r.patch, msp::testing::root_of(json_of(R"({"k":"v","z":[1,{"x":2,"y":1}]})")));
  ASSERT_TRUE(r.query.has_value());
  EXPECT_EQ(r.query->limit, 5u);
}

// Documents and a query come along with the operation `patch`, and decoding accepts them: it does
// not check which members suit an operation. The query array stops after the offset of 3, so the
// limit keeps its default of 100.
TEST(RequestShapes, AllMembersInArrayForm) {
  const PluginRequest r = decoded(R"(["patch","d","7",[["1",{"a":1},-2]],{"x":[true]},[null,[],false,3]])");
  EXPECT_EQ(r.operation, Operation::patch);
  EXPECT_EQ(r.dataset, "d");
  EXPECT_EQ(r.id, "7");
  ASSERT_EQ(r.documents.size(), 1u);
  EXPECT_EQ(r.documents[0].score, -2.0);
  EXPECT_EQ(r.patch, msp::testing::root_of(json_of(R"({"x":[true]})")));
  ASSERT_TRUE(r.query.has_value());
  EXPECT_EQ(r.query->offset, 3u);
  EXPECT_EQ(r.query->limit, 100u);
}

// Zero, a string and an empty list are all patches; null counts as none. An empty optional never
// equals a plain value, so each comparison also shows that a patch is present.
TEST(RequestShapes, PatchKeepsAnyValueButNull) {
  EXPECT_EQ(decoded(R"({"operation":"patch","dataset":"d","patch":0})").patch, msp::testing::root_of(json_of("0")));
  EXPECT_EQ(decoded(R"({"operation":"patch","dataset":"d","patch":"x"})").patch, msp::testing::root_of(json_of(R"("x")")));
  EXPECT_EQ(decoded(R"({"operation":"patch","dataset":"d","patch":[]})").patch, msp::testing::root_of(json_of("[]")));
  EXPECT_FALSE(decoded(R"({"operation":"patch","dataset":"d","patch":null})").patch.has_value());
}

// An id may be an empty string, and `"42"` stays text; the bare number 42 is refused in the
// Documents test. The score takes integers of either sign and exponents, and is 0 when left out.
TEST(RequestShapes, DocumentScoresAndIds) {
  const PluginRequest r = decoded(
      R"({"operation":"upsert","dataset":"d","documents":[)"
      R"({"id":"42","source":{}},{"id":"","source":{},"score":18446744073709551615},)"
      R"({"id":"x","source":{},"score":-7},{"id":"y","source":{},"score":1e-3},{"id":"z","source":null,"page":1}]})");
  ASSERT_EQ(r.documents.size(), 5u);
  EXPECT_EQ(r.documents[0].id, "42");
  EXPECT_EQ(r.documents[0].score, 0.0);
  // A double cannot hold this number. Both the decoded value and the literal round to
  // 18446744073709551616, so the exact comparison still holds.
  EXPECT_EQ(r.documents[1].score, 18446744073709551615.0);
  EXPECT_EQ(r.documents[2].score, -7.0);
  EXPECT_EQ(r.documents[3].score, 0.001);
  EXPECT_TRUE(r.documents[4].source.is_null());
}

// The frame is empty, so positions are columns of the text itself. `{}` lacks both required
// members and names `operation`, the first. Input that runs out gives an EOF message, even inside
// a word such as `nul`, while a wrong character is reported where it stands: the `x` follows an
// object of 33 characters and a space, hence 35. A trailing comma is reported at the bracket after
// it.
TEST(RequestErrors, WholeText) {
  expect_errors(Frame{"", ""}, {
      {"", "EOF while parsing a value"},
      {" \t", "EOF while parsing a value"},
      {"{}", "missing field `operation`"},
      {R"({"dataset":""})", "missing field `operation`"},
      {R"({"operation":"ping"})", "missing field `dataset`"},
      {R"({"id":"1","dataset":""})", "missing field `operation`"},
      {"[]", "invalid length 0, expected struct PluginRequest with 6 elements"},
      {R"(["ping"])", "invalid length 1, expected struct PluginRequest with 6 elements"},
      {R"(["ping" ])", "invalid length 1, expected struct PluginRequest with 6 elements"},
      {R"(["ping",5])", "invalid type: integer `5`, expected a string", 9},
      {R"([5,""])", "expected value", 2},
      {R"(["ping","",null,[],null,null,1])", "trailing characters", 30},
      {R"(["ping","",])", "trailing comma", 12},
      {R"("x")", "invalid type: string \"x\", expected struct PluginRequest"},
      {R"("a\"b\\c")", R"(invalid type: string "a\"b\\c", expected struct PluginRequest)"},
      {"5", "invalid type: integer `5`, expected struct PluginRequest"},
      {"-1", "invalid type: integer `-1`, expected struct PluginRequest"},
      {"1.5", "invalid type: floating point `1.5`, expected struct PluginRequest"},
      {"true", "invalid type: boolean `true`, expected struct PluginRequest"},
      {" null", "invalid type: null, expected struct PluginRequest"},
      {"nul", "EOF while parsing a value"},
      {"x", "expected value", 1},
      {"}", "expected value", 1},
      {R"({"operation":"ping","dataset":""} x)", "trailing characters", 35},
      {R"({"operation":"ping","dataset":""}})", "trailing characters", 34},
      {R"({"operation":"ping","dataset":"",})", "trailing comma", 34},
      {R"({"operation":"ping" "dataset":""})", "expected `,` or `}`", 21},
      {R"({"operation" "ping"})", "expected `:`", 14},
      {R"({5:1})", "key must be a string", 2},
      {"{", "EOF while parsing an object"},
      {"[", "EOF while parsing a list"},
      {R"({"operation":"ping","dataset":"")", "EOF while parsing an object"},
      {R"({"operation":"ping","dataset":"x)", "EOF while parsing a string"},
      {R"({"operation":"ping","dataset":"\q"})", "invalid escape", 33},
  });
}

// An operation is a string, or an object with a single known key holding null. An unknown key is
// refused before its value is read, so `{"Ping":null}` fails at 7, the end of the key. With a
// second key the position is the last character before the comma: 12 is the end of `null`, and 13
// the space after it. `nul` is no EOF here, because the frame's brace follows.
TEST(RequestErrors, Operation) {
  const Frame closed{R"({"dataset":"","operation":)", "}"};
  expect_errors(closed, {
      {R"("Ping")", unknown_operation("Ping")},
      {R"("")", unknown_operation("")},
      {R"("PING")", unknown_operation("PING")},
      {R"({"Ping":null})", unknown_operation("Ping"), 7},
      {R"({"ping":1})", "invalid type: integer `1`, expected unit", 9},
      {R"({"ping":"x"})", "invalid type: string \"x\", expected unit", 11},
      {R"({"ping":false})", "invalid type: boolean `false`, expected unit", 13},
      {R"({"ping":[]})", "invalid type: sequence, expected unit", 8},
      {R"({"ping":{}})", "invalid type: map, expected unit", 8},
      {R"({"ping":null,"get":null})", "expected value", 12},
      {R"({"ping":null ,"get":null})", "expected value", 13},
      {R"({"ping" null})", "expected `:`", 9},
      {R"({"ping":nul})", "expected ident", 12},
      {"{}", "expected value", 2},
      {R"({5:null})", "invalid type: integer `5`, expected variant identifier", 2},
      {R"({null:null})", "invalid type: null, expected variant identifier", 5},
      {"5", "expected value", 1},
      {"null", "expected value", 1},
      {"true", "expected value", 1},
      {R"(["ping"])", "expected value", 1},
  });
  // Nothing follows the fragment, so the request ends inside the operation. The message tells how
  // far reading had got: after `{` or `{"ping":` a value is awaited, while after the key or the
  // null the object is still open.
  const Frame open{R"({"dataset":"","operation":)", ""};
  expect_errors(open, {
      {"", "EOF while parsing a value"},
      {" ", "EOF while parsing a value"},
      {"{", "EOF while parsing a value"},
      {R"({"ping")", "EOF while parsing an object"},
      {R"({"ping":)", "EOF while parsing a value"},
      {R"({"ping":null)", "EOF while parsing an object"},
      {R"({"ping":null )", "EOF while parsing an object"},
  });
}

// The frame's first part ends in a comma, so a fragment adds further members. Some errors lie one
// past the fragment, on the frame's brace: `"x":[1,2` has 8 characters, and 9 is that `}`. A blank
// before the colon of a repeated key is counted: `"id" :null,` is 11, the second key 4 and the
// blank 1, which gives 16. `nan` starts like `null` and fails at its `a`, column 10.
TEST(RequestErrors, Members) {
  const Frame member{R"({"operation":"ping","dataset":"",)", "}"};
  expect_errors(member, {
      {R"("id":42)", "invalid type: integer `42`, expected a string"},
      {R"("id":true)", "invalid type: boolean `true`, expected a string"},
      {R"("id":["1"])", "invalid type: sequence, expected a string", 5},
      {R"("id":null,"id":"x")", "duplicate field `id`", 14},
      {R"("id" :null,"id" :"x")", "duplicate field `id`", 16},
      {R"("operation":"get")", "duplicate field `operation`", 11},
      {R"("dataset":"")", "duplicate field `dataset`", 9},
      {R"("patch":null,"patch":1)", "duplicate field `patch`", 20},
      {R"("query":null,"query":{})", "duplicate field `query`", 20},
      {R"("documents":[],"documents":[])", "duplicate field `documents`", 26},
      {R"("documents":null)", "invalid type: null, expected a sequence"},
      {R"("documents":{})", "invalid type: map, expected a sequence", 12},
      {R"("documents":"x")", "invalid type: string \"x\", expected a sequence"},
      {R"("documents":[1])", "invalid type: integer `1`, expected struct Document", 14},
      {R"("query":"x")", "invalid type: string \"x\", expected struct Query"},
      {R"("query":5)", "invalid type: integer `5`, expected struct Query"},
      {R"("patch":{"a":})", "expected value", 14},
      {R"("patch":nan)", "expected ident", 10},
      {R"("x":[1,2)", "expected `,` or `]`", 9},
      {R"("x":tru)", "expected ident", 8},
      {R"("x":"\q")", "invalid escape", 7},
      {R"("x":{"a":[1,]})", "trailing comma", 13},
      {R"("x":1,)", "trailing comma", 7},
      {R"(5:1)", "key must be a string", 1},
      {R"("x" 1)", "expected `:`", 5},
  });
  // The dataset is any string, but only a string.
  const Frame dataset{R"({"operation":"ping","dataset":)", "}"};
  // Position 0 is the column just before the value: a list or an object is refused before its
  // opening bracket is counted. A leading blank has already been passed, so it moves the position
  // to 1.
  expect_errors(dataset, {
      {"5", "invalid type: integer `5`, expected a string"},
      {"null", "invalid type: null, expected a string"},
      {"1.5", "invalid type: floating point `1.5`, expected a string"},
      {"[]", "invalid type: sequence, expected a string", 0},
      {"{}", "invalid type: map, expected a string", 0},
      {" {}", "invalid type: map, expected a string", 1},
  });
}

// The score may be left out but must not be null. Two array elements are enough, since only id and
// source are required, yet the length message names all three. The trailing comma is found on the
// frame's `]`: the object has 22 characters, the comma is 23 and the bracket 24.
TEST(RequestErrors, Documents) {
  const Frame doc{R"({"operation":"upsert","dataset":"d","documents":[)", "]}"};
  expect_errors(doc, {
      {R"({"id":42,"source":{}})", "invalid type: integer `42`, expected a string", 8},
      {R"({"source":{}})", "missing field `id`"},
      {R"({"id":"1"})", "missing field `source`"},
      {R"({"id":"1","source":{},"score":null})", "invalid type: null, expected f64", 34},
      {R"({"id":"1","source":{},"score":"1"})", "invalid type: string \"1\", expected f64", 33},
      {R"({"id":"1","source":{},"score":true})", "invalid type: boolean `true`, expected f64", 34},
      {R"({"id":"1","source":{},"score":[]})", "invalid type: sequence, expected f64", 30},
      {R"({"id":"1","source":{},"id":"2"})", "duplicate field `id`", 26},
      {R"({"id":"1","source":{"a":}})", "expected value", 25},
      {"[]", "invalid length 0, expected struct Document with 3 elements"},
      {R"(["1"])", "invalid length 1, expected struct Document with 3 elements"},
      {R"(["1",null,1,2])", "trailing characters", 13},
      {R"(["1",null,"2"])", "invalid type: string \"2\", expected f64", 13},
      {R"("doc")", "invalid type: string \"doc\", expected struct Document"},
      {"null", "invalid type: null, expected struct Document"},
      {R"({"id":"1","source":{}},)", "trailing comma", 24},
  });
}

// Nesting is limited for everything in a request: the request object is the
// first level, so 126 arrays fit under one of its keys and 127 do not.
TEST(RequestErrors, NestingLimitCountsTheRequestItself) {
  // Gives n arrays inside one another with nothing in the innermost: nested(2) is `[[]]`.
  auto nested = [](std::size_t n) { return std::string(n, '[') + std::string(n, ']'); };
  const std::string head = R"({"operation":"ping","dataset":"","x":)";
  // The request object and 126 arrays make 127 levels, the deepest that is accepted. The key `x`
  // is unknown, so the limit holds for skipped values too. failure_of gives `<decoded>` for a text
  // without an error.
  EXPECT_EQ(failure_of(head + nested(126) + "}"), "<decoded>");
  // The position is the opening bracket that goes too deep, here the 127th array and so the 128th
  // level.
  EXPECT_EQ(failure_of(head + nested(127) + "}"),
            "recursion limit exceeded at line 1 column " + std::to_string(head.size() + 127));

  // Request, documents list and document take three levels before the source.
  const std::string doc = R"({"operation":"upsert","dataset":"d","documents":[{"id":"1","source":)";
  // Three levels and 124 arrays are 127 again; the 125th array is level 128 and is refused at its
  // own bracket.
  EXPECT_EQ(failure_of(doc + nested(124) + "}]}"), "<decoded>");
  EXPECT_EQ(failure_of(doc + nested(125) + "}]}"),
            "recursion limit exceeded at line 1 column " + std::to_string(doc.size() + 125));
}

// Lines are counted by `\n`, and a `\r` before it starts none of its own. The column starts again
// on each line: `  "id": 5` has nine characters, so the `5` is at 9. Column 0 means that nothing
// on that line was read, as after two newlines with no text behind them.
TEST(RequestErrors, PositionsCountLinesAndColumns) {
  EXPECT_EQ(failure_of("{\n  \"operation\": \"ping\",\n  \"dataset\": \"\",\n  \"id\": 5\n}"),
            "invalid type: integer `5`, expected a string at line 4 column 9");
  EXPECT_EQ(failure_of("{\n  \"dataset\": \"\"\n}"), "missing field `operation` at line 3 column 1");
  EXPECT_EQ(failure_of("{\r\n\"operation\":\r\n\"Ping\"}"), unknown_operation("Ping") + " at line 3 column 6");
  EXPECT_EQ(failure_of("\n\n"), "EOF while parsing a value at line 3 column 0");
}

}  // namespace
}  // namespace msp::request
