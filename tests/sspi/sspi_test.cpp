/*
 * Checks the parts of integrated sign-in without a network: choosing a scheme, matching hosts to
 * the site list, reading tokens from challenge headers and the text helpers beneath them. The
 * later tests join these into handshakes between a client context and a GSSAPI acceptor in the
 * same process. A handshake takes a context from sspi_credentials, gets the first token from
 * sspi_step without input, then passes tokens back and forth until the acceptor completes. The
 * accounts come from NtlmUserFile objects, whose lifetimes decide which passwords each side sees.
 */
#include "sspi/sspi.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/files.h"
#include "support/gss_acceptor.h"

namespace kvd {
namespace {

TEST(PickAuthScheme, NegotiateBeforeNtlmByFirstWordOnly) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> want;
  };
  // The first word ends at a space or a comma and must equal a scheme name as a whole, in any
  // case, so "NTLMv2" does not count. The result uses the fixed spelling: "negotiate abc==" gives
  // "Negotiate". Negotiate wins even when NTLM is listed first.
  const Case cases[] = {
      {{"Basic realm=\"x\"", "NTLM"}, "NTLM"},
      {{"NTLM", "Negotiate"}, "Negotiate"},
      {{"negotiate abc=="}, "Negotiate"},
      {{"ntlm,Basic"}, "NTLM"},
      {{"Basic realm=x, NTLM"}, std::nullopt},  // a scheme later in the same value is not seen
      {{" NTLM"}, std::nullopt},                // empty first word
      {{"NTLMv2", "Digest", "Bearer"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.empty() ? "(none)" : c.values[0]);
    EXPECT_EQ(pick_auth_scheme(c.values), c.want);
  }
}

TEST(SspiSiteMatch, Table) {
  struct Case {
    std::string_view sites, host;
    bool want;
  };
  // Patterns are separated by Unicode white space, not commas, so "a.example,b.example" is one
  // pattern that matches neither host. A blank list admits only hosts without a dot once trailing
  // dots are gone: "FileServer." passes, "..." shrinks to nothing and fails. A leading "*." also
  // covers the bare domain but keeps the label boundary, which is why "evilcorp.example" is
  // refused. Other patterns are anchored at both ends unless a star stands there.
  const Case cases[] = {
      {"", "fileserver", true},
      {" \t\u00a0", "FileServer.", true},  // blank list (Unicode space), trailing dot, capitals
      {"", "fileserver.corp.example", false},
      {"", "10.0.0.1", false},
      {"", "[::1]", false},
      {"", "", false},
      {"", "...", false},
      {"*.corp.example", "corp.example", true},
      {"*.corp.example", "a.b.corp.example", true},
      {"*.corp.example", "evilcorp.example", false},
      {"corp.example", "CORP.example", true},
      {"corp.example", "badcorp.example", false},
      {"a.example,b.example", "a.example", false},
      {"a.example,b.example", "b.example", false},
      {"*", "anything.example", true},
      {"intra*", "intranet.corp", true},
      {"intra*", "my-intranet", false},
      {"*web*.corp", "a.webhost.corp", true},
      {"*web*.corp", "a.webhost.corpx", false},
      {"a*a", "a", false},  // the pieces may not overlap
      {"a*a", "aa", true},
      {"*.*.", "x", false},  // empty once the leading pairs are gone... and the rest is "."
      {"*.", "anything", false},
      {"nomatch\u3000*.corp.example", "x.corp.example", true},  // ideographic space separates
      {"other.example   fileserver", "FILESERVER", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sites) + " / " + std::string(c.host));
    EXPECT_EQ(sspi_site_match(c.sites, c.host), c.want);
  }
}

TEST(AuthChallengeToken, Table) {
  struct Case {
    std::vector<std::string> values;
    std::string scheme;
    std::optional<std::string> want;
  };
  // The explicit length 9 keeps the zero byte, which would otherwise end the string after seven
  // characters. Missing padding is tolerated, but "=" inside the data or a character outside the
  // standard alphabet spoils the value, and the search moves on to the next one.
  const Case cases[] = {
      {{"NTLM TlRMTVNTUAAC"}, "NTLM", std::string("NTLMSSP\0\2", 9)},
      {{"negotiate YWJjZA=="}, "Negotiate", "abcd"},
      {{"negotiate YWJjZA"}, "Negotiate", "abcd"},  // padding lost
      {{"  NTLM   YWJj  "}, "NTLM", "abc"},
      {{"NTLM YW-j", "NTLM YWJj"}, "NTLM", "abc"},  // a bad value is skipped
      {{"NTLM YW=Jj"}, "NTLM", std::nullopt},        // "=" inside
      {{"NTLM"}, "NTLM", std::nullopt},              // no space, no token
      {{"NTLM "}, "NTLM", std::nullopt},             // trimmed to the bare name
      {{"Basic YWJj", "Negotiate YWJj"}, "NTLM", std::nullopt},
      {{"NTLMX YWJj"}, "NTLM", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values[0]);
    EXPECT_EQ(auth_challenge_token(c.values, c.scheme), c.want);
  }
}

TEST(Base64, EncodesWithPadding) {
  // The lengths run through all three padding cases, and the last pair needs "/", which tells the
  // standard alphabet from the URL one.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(base64_encode(in), out);
  // 1000 is 3 * 333 + 1, so the round trip ends in a group with two padding characters.
  const std::string bytes = test::pattern_bytes(9, 0, 1000);
  EXPECT_EQ(auth_challenge_token(std::vector<std::string>{"NTLM " + base64_encode(bytes)}, "NTLM"), bytes);
}

TEST(AuthText, SplitsAtUnicodeSpaceAndReadsDecimals) {
  // Neighbouring separators and a trailing one produce no empty pieces.
  EXPECT_EQ(split_unicode_space("a b\u2003c\u00a0\u00a0d\n"),
            (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_TRUE(split_unicode_space(" \u2028 ").empty());
  std::uint64_t v = 0;
  EXPECT_TRUE(parse_decimal("+42", v));
  EXPECT_EQ(v, 42u);
  // A plus sign needs digits after it, and the last value is 2^64, one more than the type can
  // hold.
  for (std::string_view bad : {"", "+", "-1", "4 2", "18446744073709551616"})
    EXPECT_FALSE(parse_decimal(bad, v)) << bad;
}

class GssHandshake : public ::testing::TestWithParam<const char*> {
 protected:
  test::TempDir dir;
  test::NtlmUserFile users{dir / "users", {"TESTDOM:alice:s3cret"}};
};

TEST_P(GssHandshake, CompletesAgainstAnAcceptorAsTheDefaultUser) {
  const std::string scheme = GetParam();
  auto ctx = sspi_credentials(scheme, "127.0.0.1");
  ASSERT_TRUE(ctx);
  EXPECT_EQ(ctx->scheme(), scheme);
  // This is the GSSAPI service@host form, built from the host passed in.
  EXPECT_EQ(ctx->target_name(), "HTTP@127.0.0.1");
  // Having credentials is not yet having a context: it comes into being with the first step.
  EXPECT_FALSE(ctx->has_context());
  test::GssAcceptor server(scheme);
  std::optional<Token> token = sspi_step(*ctx, std::nullopt);
  ASSERT_TRUE(token);
  EXPECT_TRUE(ctx->has_context());
  int legs = 1;
  while (!server.complete()) {
    auto answer = server.step(*token);
    ASSERT_TRUE(answer) << "leg " << legs;
    // The acceptor's last step still returns an answer. It is not fed to the client, as no further
    // token is needed.
    if (server.complete()) break;
    token = sspi_step(*ctx, *answer);
    ASSERT_TRUE(token) << "leg " << legs;
    // Allows four client tokens at most, so a handshake that never settles fails instead of
    // looping forever.
    ASSERT_LT(++legs, 5);
  }
  EXPECT_EQ(server.user(), "TESTDOM\\alice");
  EXPECT_EQ(server.mech(), "1.3.6.1.4.1.311.2.2.10");  // NTLMSSP, inside SPNEGO too
}

INSTANTIATE_TEST_SUITE_P(Schemes, GssHandshake, ::testing::Values("NTLM", "Negotiate"));

TEST(GssCredentials, RefusedPasswordAndUnknownScheme) {
  // An unknown scheme is refused at once with a null pointer, not with a context that fails later.
  EXPECT_EQ(sspi_credentials("Basic", "h"), nullptr);
  test::TempDir dir;
  // The lambda limits the client's user file to the moment the credentials are taken. It is gone
  // before the server's file is made, so the wrong and the right password are never set up
  // together.
  auto ctx = [&] {
    test::NtlmUserFile client(dir / "client", {"TESTDOM:alice:wrong"});
    auto c = sspi_credentials("NTLM", "h");
    return c;
  }();
  ASSERT_TRUE(ctx);
  test::NtlmUserFile server_users(dir / "server", {"TESTDOM:alice:s3cret"});
  test::GssAcceptor server("NTLM");
  auto t1 = sspi_step(*ctx, std::nullopt);
  ASSERT_TRUE(t1);
  // The first NTLM message proves nothing about the password, so the acceptor still answers it.
  // The mismatch can show only from the second token on.
  auto challenge = server.step(*t1);
  ASSERT_TRUE(challenge);
  auto t2 = sspi_step(*ctx, *challenge);
  // Either side may notice the wrong password; the acceptor must not accept it.
  if (t2) {
    EXPECT_FALSE(server.step(*t2).has_value());
  }
  EXPECT_FALSE(server.complete());
  // After the failed exchange, bytes that are no token must yield an empty result and not another
  // token.
  EXPECT_FALSE(sspi_step(*ctx, std::string("garbage")).has_value());
}

}  // namespace
}  // namespace kvd
