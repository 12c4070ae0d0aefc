// The streaming writer: containers opened and closed, keys and values, into a
// string or a malloc'ed text; key escaping, records in declared order, values
// repeated or taken over in place, and the debug builds' checks of the stream.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"
#include "kept_values.h"

namespace msp::json {
namespace {

using Stream = std::function<void(Writer&)>;

std::string into_string(const Stream& stream, std::string out = "") {
  {
    Writer writer(out);
    stream(writer);
  }
  return out;
}

std::string into_malloc_text(const Stream& stream, std::string_view before = "") {
  MallocText out;
  out.append(before);
  {
    Writer writer(out);
    stream(writer);
  }
  return std::string(out.view());
}

struct Case {
  const char* name;
  Stream stream;
  std::string expected;
};

// Every case gives the same text into both targets, alone and after what the
// target already holds.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(into_string(c.stream), c.expected) << c.name;
    EXPECT_EQ(into_malloc_text(c.stream), c.expected) << c.name;
    EXPECT_EQ(into_string(c.stream, "head:"), "head:" + c.expected) << c.name;
    EXPECT_EQ(into_malloc_text(c.stream, "head:"), "head:" + c.expected) << c.name;
  }
}

constexpr std::string_view kEnvelope[] = {"status", "data", "error"};

TEST(WriterStream, WritesCompactText) {
  expect_cases({
      {"empty object", [](Writer& w) { w.begin_object(), w.end_object(); }, "{}"},
      {"empty array", [](Writer& w) { w.begin_array(), w.end_array(); }, "[]"},
      {"scalars in an array",
       [](Writer& w) {
         w.begin_array();
         w.number(std::uint64_t{1});
         w.number(std::int64_t{-2});
         w.number(2.5);
         w.string("s");
         w.null();
         w.boolean(true);
         w.boolean(false);
         w.end_array();
       },
       R"([1,-2,2.5,"s",null,true,false])"},
      {"nested containers",
       [](Writer& w) {
         w.begin_object();
         w.key("a");
         w.begin_array();
         w.begin_object();
         w.key("x");
         w.number(std::uint64_t{1});
         w.end_object();
         w.begin_array();
         w.end_array();
         w.begin_object();
         w.end_object();
         w.end_array();
         w.key("b");
         w.begin_object();
         w.key("a");  // an inner object's keys start afresh
         w.null();
         w.end_object();
         w.key("c");
         w.string("");
         w.end_object();
       },
       R"({"a":[{"x":1},[],{}],"b":{"a":null},"c":""})"},
      {"whole values inside a stream",
       [](Writer& w) {
         w.begin_array();
         w.value(must_parse(R"({"z":[1,{"b":2,"a":"t\"x"}],"m":null})"));
         w.value(Value("literal"));
         w.end_array();
       },
       R"([{"m":null,"z":[1,{"a":"t\"x","b":2}]},"literal"])"},
      {"numbers and their limits",
       [](Writer& w) {
         w.begin_array();
         w.number(std::numeric_limits<std::uint64_t>::max());
         w.number(std::numeric_limits<std::int64_t>::min());
         w.number(5.0);
         w.number(1e16);
         w.number(1.5e-7);
         w.number(std::numeric_limits<double>::quiet_NaN());
         w.end_array();
       },
       R"([18446744073709551615,-9223372036854775808,5.0,1e+16,1.5e-7,null])"},
      {"decimal strings",
       [](Writer& w) {
         w.begin_array();
         w.decimal_string(std::uint64_t{0});
         w.decimal_string(std::numeric_limits<std::uint64_t>::max());
         w.decimal_string(std::numeric_limits<std::int64_t>::min());
         w.end_array();
       },
       R"(["0","18446744073709551615","-9223372036854775808"])"},
      {"strings escaped", [](Writer& w) { w.string("q\"b\\s/\n\t\x01\x7f\xc3\xa9"); },
       "\"q\\\"b\\\\s/\\n\\t\\u0001\x7f\xc3\xa9\""},
      {"one scalar", [](Writer& w) { w.number(std::int64_t{-7}); }, "-7"},
  });
}

TEST(WriterStream, KeysAreEscapedLikeAnyString) {
  // Literal keys are looked at when compiling: only those that need no escape
  // are copied without a scan.
  static_assert(Key("documents").plain());
  static_assert(!Key("a\"b").plain());
  static_assert(!Key("tab\t").plain());
  static_assert(!Key(std::string_view("documents")).plain());

  struct KeyCase {
    std::string key;
    std::string written;
  };
  const std::vector<KeyCase> cases = {
      {"plain", R"("plain")"},
      {"q\"uote", R"("q\"uote")"},
      {"back\\slash", R"("back\\slash")"},
      {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
      {"\b\f\n\r\t\x1f", R"("\b\f\n\r\t\u001f")"},
      {"slash/ \x7f \xc3\xa9 \xf0\x9f\x98\x80", "\"slash/ \x7f \xc3\xa9 \xf0\x9f\x98\x80\""},
  };
  for (const KeyCase& c : cases) {
    const std::string text = into_malloc_text([&](Writer& w) {
      w.begin_object();
      w.key(std::string_view(c.key));
      w.number(std::uint64_t{1});
      w.end_object();
    });
    EXPECT_EQ(text, "{" + c.written + ":1}") << c.written;
  }
  // A literal that needs escaping is escaped all the same, in both orders of keys.
  const Stream literal = [](Writer& w) {
    w.begin_object();
    w.key("a\"b");
    w.null();
    w.key("a\\");
    w.null();
    w.end_object();
  };
  EXPECT_EQ(into_string(literal), R"({"a\"b":null,"a\\":null})");
  const Stream declared = [](Writer& w) {
    static constexpr std::string_view keys[] = {"z\n", "a"};
    w.begin_object(keys);
    w.key("z\n");
    w.null();
    w.key("a");
    w.null();
    w.end_object();
  };
  EXPECT_EQ(into_string(declared), R"({"z\n":null,"a":null})");
}

TEST(WriterStream, RecordsKeepTheirDeclaredOrder) {
  expect_cases({
      {"every key, not sorted",
       [](Writer& w) {
         w.begin_object(kEnvelope);
         w.key("status");
         w.string("ok");
         w.key("data");
         w.begin_object();  // an ordinary object inside: ascending
         w.key("a");
         w.number(std::uint64_t{1});
         w.key("b");
         w.number(std::uint64_t{2});
         w.end_object();
         w.key("error");
         w.string("");
         w.end_object();
       },
       R"({"status":"ok","data":{"a":1,"b":2},"error":""})"},
      {"a key left out",
       [](Writer& w) {
         w.begin_object(kEnvelope);
         w.key("status");
         w.string("error");
         w.key("error");
         w.string("x");
         w.end_object();
       },
       R"({"status":"error","error":"x"})"},
  });
}

TEST(WriterStream, RepeatsAValueItWrote) {
  // Enough elements that the text moves while the copy is made.
  const Stream twice = [](Writer& w) {
    w.begin_object();
    w.key("a");
    const std::size_t from = w.size();
    w.begin_array();
    for (std::uint64_t i = 0; i < 3000; ++i) w.number(i);
    w.end_array();
    const std::size_t to = w.size();
    w.key("b");
    w.repeat(from, to);
    w.end_object();
  };
  std::string list = "[";
  for (int i = 0; i < 3000; ++i) list += (i == 0 ? "" : ",") + std::to_string(i);
  list += "]";
  expect_cases({{"a list twice", twice, R"({"a":)" + list + R"(,"b":)" + list + "}"}});
}

// The success envelope around written data, as the frame writes it.
MallocText ok_envelope(MallocText data) {
  MallocText out;
  {
    Writer w(out);  // settles its text when it goes
    w.begin_object(kEnvelope);
    w.key("status");
    w.string("ok");
    w.key("data");
    w.value_text(std::move(data));
    w.key("error");
    w.string("");
    w.end_object();
  }
  return out;
}

TEST(WriterStream, TakesOverWrittenTextInPlace) {
  MallocText data;
  data.reserve(1000);
  data.append(R"([1,"x"])");
  const char* const data_bytes = data.view().data();
  const MallocText out = ok_envelope(std::move(data));
  EXPECT_EQ(out.view(), R"({"status":"ok","data":[1,"x"],"error":""})");
  // The data's own buffer, with the head moved in front of it.
  EXPECT_EQ(out.view().data(), data_bytes);

  // What the text held before the writer moves in front too; into a string the
  // value is appended.
  for (bool malloc_text : {true, false}) {
    MallocText value;
    value.append("[2]");
    const Stream stream = [&](Writer& w) {
      w.begin_array();
      w.number(std::uint64_t{1});
      w.value_text(std::move(value));
      w.end_array();
    };
    EXPECT_EQ(malloc_text ? into_malloc_text(stream, "head:") : into_string(stream, "head:"), "head:[1,[2]]");
  }
}

// A text the caller has as JSON goes in with its bytes as they are (a user's
// spacing and key order kept), in any place a value can stand, and the
// writer goes on after it as after any value.
TEST(WriterStream, CopiesAValueTextAsItIs) {
  const std::string user_filter = "{ \"kind\" :\"not\",\n\"clause\":[1, 2]}";
  const Stream around = [&](Writer& w) {
    w.begin_object();
    w.key("a");
    w.value_text(user_filter);
    w.key("b");
    w.begin_array();
    w.value_text("7");
    w.value_text(user_filter);
    w.end_array();
    w.end_object();
  };
  const Stream alone = [&](Writer& w) { w.value_text(user_filter); };
  expect_cases({{"inside an object and an array", around,
                 R"({"a":)" + user_filter + R"(,"b":[7,)" + user_filter + "]}"},
                {"the whole value", alone, user_filter}});
}

// Data written with room in front for the head it is handed over in: a head
// of that size moves nothing, and the host still receives the buffer's start
// (released to free()); a shorter or longer head moves the text, with the
// same bytes.
TEST(WriterStream, RoomInFrontTakesTheHeadWithoutMovingTheText) {
  const std::string head = R"({"status":"ok","data":)";
  for (std::size_t room : {head.size(), head.size() + 1, head.size() - 1, std::size_t{0}}) {
    for (std::size_t n : {0u, 3u, 100000u}) {
      for (bool at_once : {false, true}) {
        MallocText data;
        // Room for the envelope's tail too: with the room in front, or after it.
        if (at_once) {
          data.reserve_front(room, n + 64);
        } else {
          data.reserve_front(room);
          data.reserve(n + 64);
        }
        {
          Writer w(data);
          w.string(std::string(n, 'd'));
        }
        const char* const data_bytes = data.view().data();
        MallocText out = ok_envelope(std::move(data));
        const std::string expected = head + "\"" + std::string(n, 'd') + R"(","error":""})";
        EXPECT_EQ(out.view(), expected) << room << " " << n;
        if (room == head.size()) {
          EXPECT_EQ(out.view().data() + head.size(), data_bytes) << n;
        }
        char* text = out.release();
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(std::string(text), expected);
        std::free(text);  // the buffer's start: a sanitizer build reports any other pointer
      }
    }
  }
  // Room in front that nothing takes is dropped when the text is released.
  MallocText unused;
  unused.reserve_front(8);
  unused.append("[1]");
  unused.prepend("x");
  char* text = unused.release();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::string(text), "x[1]");
  std::free(text);
}

TEST(WriterStream, ShortAndLongTextsIntoAMallocText) {
  // Short texts are written beside the writer first, then into the text once.
  for (std::size_t n : {0u, 1u, 20u, 60u, 61u, 62u, 63u, 64u, 65u, 1000u, 100000u}) {
    const std::string s(n, 'x');
    MallocText out;
    {
      Writer w(out);
      w.string(s);
    }
    EXPECT_EQ(out.view(), "\"" + s + "\"") << n;
    char* text = out.release();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), "\"" + s + "\"");
    std::free(text);
  }
}

// The debug builds abort on a stream that breaks the rules; the others write
// what they are told.
TEST(WriterStreamDeathTest, DebugBuildsCheckTheStream) {
#ifdef NDEBUG
  GTEST_SKIP() << "debug builds only";
#else
  struct Fault {
    const char* name;
    Stream stream;
    const char* message;
  };
  const std::vector<Fault> faults = {
      {"keys out of order",
       [](Writer& w) {
         w.begin_object();
         w.key("b");
         w.null();
         w.key("a");
       },
       "keys of an object ascend"},
      {"a key twice",
       [](Writer& w) {
         w.begin_object();
         w.key("a");
         w.null();
         w.key("a");
       },
       "keys of an object ascend"},
      {"a shorter key after its extension",
       [](Writer& w) {
         w.begin_object();
         w.key("ab");
         w.null();
         w.key("a");
       },
       "keys of an object ascend"},
      {"record keys swapped",
       [](Writer& w) {
         w.begin_object(kEnvelope);
         w.key("data");
         w.null();
         w.key("status");
       },
       "keys of a record keep its declared order"},
      {"a key the record does not declare",
       [](Writer& w) {
         w.begin_object(kEnvelope);
         w.key("other");
       },
       "keys of a record keep its declared order"},
      {"a member value without its key",
       [](Writer& w) {
         w.begin_object();
         w.null();
       },
       "a member's value follows its key"},
      {"two keys in a row",
       [](Writer& w) {
         w.begin_object();
         w.key("a");
         w.key("b");
       },
       "a member's value follows its key"},
      {"an object closed after its key",
       [](Writer& w) {
         w.begin_object();
         w.key("a");
         w.end_object();
       },
       "a member's value follows its key"},
      {"a key in an array",
       [](Writer& w) {
         w.begin_array();
         w.key("a");
       },
       "a key is written inside an object"},
      {"an array closed as an object",
       [](Writer& w) {
         w.begin_array();
         w.end_object();
       },
       "end_object closes an object"},
      {"an object closed as an array",
       [](Writer& w) {
         w.begin_object();
         w.end_array();
       },
       "end_array closes an array"},
      {"two values",
       [](Writer& w) {
         w.null();
         w.null();
       },
       "a writer writes one value"},
      {"a container left open", [](Writer& w) { w.begin_array(); }, "every container a writer opens is closed"},
  };
  for (const Fault& f : faults) {
    EXPECT_DEATH(into_string(f.stream), f.message) << f.name;
  }
#endif
}

}  // namespace
}  // namespace msp::json
