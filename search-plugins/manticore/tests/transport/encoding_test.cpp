// The pure pieces of the transport: Base64, the SQL form body, reason phrases
// and the choice of proxies from environment variables.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

#include "transport/base64.h"
#include "transport/client.h"
#include "transport/proxy.h"
#include "transport/reason_phrase.h"
#include "transport/sql_form.h"

namespace msp::transport {
namespace {

TEST(Base64, EncodesTheTestVectorsOfTheStandard) {
  // The bytes fb ff bf split into the six-bit values 62, 63, 62, 63, hence "+/+/". The zero bytes
  // need an explicit length, since a plain literal would end at the first one.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      // High bytes and the two last alphabet characters.
      {"\xfb\xff\xbf", "+/+/"}, {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base64_encode(input), expected) << input;
}

// Inputs of several mebibytes are encoded in pieces; the pieces join seamlessly.
TEST(Base64, LongInputsEncodeAsOneText) {
  std::string expected;
  // Three input bytes "AAA" give "QUFB", so 3 << 20 groups stand for 9 << 20 bytes. The two bytes
  // left over give "QUE=". A piece cut at a length not divisible by three would put padding in the
  // middle and fail the comparison.
  for (int i = 0; i < 3 << 20; ++i) expected += "QUFB";
  expected += "QUE=";
  EXPECT_EQ(base64_encode(std::string((std::size_t{9} << 20) + 2, 'A')), expected);
}

TEST(Base64, BasicAuthorizationJoinsUserAndPasswordWithAColon) {
  EXPECT_EQ(basic_authorization("user", "pw"), "Basic dXNlcjpwdw==");
  // The colon stays when either side is empty: "user:" and ":pw" are what gets encoded.
  EXPECT_EQ(basic_authorization("user", ""), "Basic dXNlcjo=");
  EXPECT_EQ(basic_authorization("", "pw"), "Basic OnB3");
  EXPECT_EQ(basic_authorization("\xc3\xa9", "a:b"), "Basic w6k6YTpi");  // UTF-8 bytes, colons kept
}

TEST(SqlFormBody, PercentEncodesEveryByteButTheUnreservedOnes) {
  // A space becomes %20 rather than the plus sign of HTML forms, and a real plus becomes %2B. Hex
  // digits are upper case. The row with a zero byte passes its length, so the "b" after it is part
  // of the input.
  const std::pair<std::string, std::string> cases[] = {
      {"SHOW STATUS", "query=SHOW%20STATUS"},
      {"a+b=c", "query=a%2Bb%3Dc"},
      {"\xc3\xa9", "query=%C3%A9"},
      {"-._~", "query=-._~"},
      {"", "query="},
      {"AZaz09", "query=AZaz09"},
      {"100%&'\"", "query=100%25%26%27%22"},
      {std::string("a\0b", 3), "query=a%00b"},
      {"\x7f\xff\n", "query=%7F%FF%0A"},
      {"/?#[]@!$()*,;:", "query=%2F%3F%23%5B%5D%40%21%24%28%29%2A%2C%3B%3A"},
  };
  for (const auto& [statement, expected] : cases) EXPECT_EQ(sql_form_body(statement), expected) << statement;
}

TEST(ReasonPhrase, UsesTheStandardPhraseOrMarksTheCodeUnknown) {
  // 203 is spelled without a hyphen. 306 and 599 have the form of valid codes yet get the same
  // marker as 0 and 999.
  const std::pair<long, std::string_view> cases[] = {
      {200, "OK"}, {203, "Non Authoritative Information"}, {418, "I'm a teapot"}, {511, "Network Authentication Required"},
      {100, "Continue"}, {306, "<unknown status code>"}, {599, "<unknown status code>"}, {0, "<unknown status code>"},
      {999, "<unknown status code>"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(reason_phrase(status), phrase) << status;
}

struct ProxyCase {
  std::map<std::string, std::string> env;
  // Listed in the rows as http, https, no_proxy.
  ProxySettings expected;
};

// The upper-case name wins over the lower-case one, and the ALL_PROXY pair is only a fallback.
// With HTTPS_PROXY=s and all_proxy=d, https takes s while http falls through to d. NO_PROXY has no
// such fallback.
TEST(ProxySettings, TakesTheFirstSetVariableOfEachList) {
  const ProxyCase cases[] = {
      {{}, {"", "", ""}},
      {{{"HTTP_PROXY", "a"}, {"http_proxy", "b"}, {"ALL_PROXY", "c"}}, {"a", "c", ""}},
      {{{"http_proxy", "b"}, {"ALL_PROXY", "c"}, {"all_proxy", "d"}}, {"b", "c", ""}},
      {{{"all_proxy", "d"}}, {"d", "d", ""}},
      {{{"HTTPS_PROXY", "s"}, {"https_proxy", "t"}, {"all_proxy", "d"}}, {"d", "s", ""}},
      {{{"https_proxy", "t"}}, {"", "t", ""}},
      {{{"NO_PROXY", "x"}, {"no_proxy", "y"}}, {"", "", "x"}},
      {{{"no_proxy", "y"}}, {"", "", "y"}},
      // An empty variable counts as unset.
      {{{"HTTP_PROXY", ""}, {"http_proxy", "b"}}, {"b", "", ""}},
      // A CGI program uses no proxy at all, even with an empty REQUEST_METHOD.
      {{{"REQUEST_METHOD", "GET"}, {"HTTP_PROXY", "a"}, {"HTTPS_PROXY", "s"}}, {"", "", ""}},
      {{{"REQUEST_METHOD", ""}, {"ALL_PROXY", "c"}}, {"", "", ""}},
  };
  for (const ProxyCase& c : cases) {
    // The lookup reads the row's map instead of the process environment, so the test needs no
    // ScopedEnv.
    const ProxySettings got = proxy_settings([&](const char* name) -> const char* {
      const auto it = c.env.find(name);
      // Null means unset and "" means set but empty. The difference matters for REQUEST_METHOD,
      // whose mere presence turns proxies off.
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    EXPECT_EQ(got.http, c.expected.http);
    EXPECT_EQ(got.https, c.expected.https);
    EXPECT_EQ(got.no_proxy, c.expected.no_proxy);
  }
}

}  // namespace
}  // namespace msp::transport
