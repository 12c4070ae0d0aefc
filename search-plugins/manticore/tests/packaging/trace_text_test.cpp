// The texts of --trace: urls without their userinfo, the proxy's reading of
// the urls it is asked for, the Authorization header only by its scheme, and
// bodies on one line.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "trace_text.h"

namespace msp::tools {
namespace {

TEST(TraceText, UrlsLoseTheirUserinfo) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://u:p@127.0.0.1:9308/search", "http://127.0.0.1:9308/search"},
      {"http://u@h/x?y=@z", "http://h/x?y=@z"},  // an "@" past the authority stays
      {"http://a:b@c@h:1", "http://h:1"},        // the last "@" of the authority ends the userinfo
      {"http://h:9308/sql?mode=raw", "http://h:9308/sql?mode=raw"},
      {"h:443", "h:443"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_userinfo(c.url), c.shown) << c.url;
}

TEST(TraceText, TheProxyReadsAbsoluteHttpUrlsOnly) {
  std::optional<ProxyTarget> t = parse_proxy_target("http://u:p@127.0.0.1:9308/mc/sql?mode=raw");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->authority, "127.0.0.1:9308");
  EXPECT_EQ(t->host, "127.0.0.1");
  EXPECT_EQ(t->port, "9308");
  EXPECT_EQ(t->target, "/mc/sql?mode=raw");
  t = parse_proxy_target("HTTP://[::1]");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->host, "::1");
  EXPECT_EQ(t->port, "80");
  EXPECT_EQ(t->target, "/");
  for (const char* bad : {"/search", "https://h/x", "http://", "http://h:port/", "http://[::1/"}) {
    EXPECT_FALSE(parse_proxy_target(bad)) << bad;
  }
  EXPECT_TRUE(parse_connect_target("h:443"));
  for (const char* bad : {"h", "u@h:443", "h:443/x"}) EXPECT_FALSE(parse_connect_target(bad)) << bad;
}

TEST(TraceText, TheLineShowsAnAuthorizationByItsSchemeAlone) {
  TracedExchange e;
  e.request = 3;
  e.method = "POST";
  e.url = "http://u:p@h:1/search";
  e.status = 200;
  e.sent = 10;
  e.received = 20;
  e.milliseconds = 1.5;
  e.authorizations = {"Basic dTpw", "dTpw", "Bearer abc", "basic"};
  EXPECT_EQ(exchange_line(e),
            "request 3: POST http://h:1/search 200, 10 B sent, 20 B received, 1.500 ms, authorization Basic <redacted>, "
            "authorization <redacted>, authorization Bearer <redacted>, authorization <redacted>");
}

TEST(TraceText, ABodyNamesNoCredentialTheRequestCarried) {
  const std::string refusal = R"({"error":"Access denied for token 'fcd41bc6'"})";
  EXPECT_EQ(without_credentials(refusal, {"Bearer fcd41bc6"}), R"({"error":"Access denied for token '<redacted>'"})");
  EXPECT_EQ(without_credentials("dTpw and dTpw", {"Basic dTpw"}), "<redacted> and <redacted>");
  EXPECT_EQ(without_credentials("a secret", {" secret "}), "a <redacted>");
  EXPECT_EQ(without_credentials("Bearer t, Basic u", {"Bearer t", "Basic u"}), "Bearer <redacted>, Basic <redacted>");
  EXPECT_EQ(without_credentials(refusal, {}), refusal);
  EXPECT_EQ(without_credentials(refusal, {"Bearer ", ""}), refusal);
}

TEST(TraceText, BodiesStayOnOneLine) {
  EXPECT_EQ(shown_body("a\nb\r\tc\\d\x01\x7f" "\xc3\xa9"), "a\\nb\\r\\tc\\\\d\\x01\\x7F\xc3\xa9");
  EXPECT_EQ(shown_body("abcdef", 4), "abcd... (2 more bytes)");
  EXPECT_EQ(shown_body("abcd", 4), "abcd");
  // A body passed on as it came, of which only the start was kept.
  EXPECT_EQ(shown_body_start("ab\ncd", 1'000'000, 4), "ab\\nc... (999996 more bytes)");
  EXPECT_EQ(shown_body_start("abcd", 4, 4), "abcd");
}

}  // namespace
}  // namespace msp::tools
