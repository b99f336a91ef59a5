// One message in, one reply out, and what reaches the windowed program.
#include <gtest/gtest.h>

#include <vector>

#include "bin/kvd-kopru/bridge.h"

namespace kvd::kopru {
namespace {

// Stands in for the windowed program: it records each request and returns the answer set
// beforehand. The function from deliver() holds a pointer to this object, so the object must stay
// alive and in place while it is used.
struct Sent {
  std::vector<Request> requests;
  Status answer;
  Deliver deliver() {
    return [this](Request r) {
      requests.push_back(std::move(r));
      return answer;
    };
  }
};

// The checks run in order: the JSON must parse, then the type must be known, then the address must
// be good. The first failure decides the reply, and nothing is delivered after one. A missing type
// is treated as empty, and types are matched with their exact case.
TEST(Bridge, RepliesToEveryKindOfMessage) {
  struct Case {
    std::string message;
    std::string reply;
    bool sent;
  };
  // The columns in the replies are part of the expected text and count from 1. In {"url":null} the
  // key part takes 7 characters and null ends at 11. In the array row seven entries with their
  // commas fill 29 characters, so the eighth, one more than the message has fields, is refused at
  // column 30.
  const Case cases[] = {
      {"", R"({"error":"gecersiz mesaj: EOF while parsing a value at line 1 column 0","ok":false})", false},
      {"\xEF\xBB\xBF{\"type\":\"ping\"}", R"({"error":"gecersiz mesaj: expected value at line 1 column 1","ok":false})", false},
      {R"({"url":null})", R"({"error":"gecersiz mesaj: invalid type: null, expected a string at line 1 column 11","ok":false})", false},
      {R"({"type":"download","url":"http://a","url":"http://b"})",
       R"({"error":"gecersiz mesaj: duplicate field `url` at line 1 column 41","ok":false})", false},
      {R"(["a","b","c","d","e","f","g","h"])", R"({"error":"gecersiz mesaj: trailing characters at line 1 column 30","ok":false})", false},
      {R"("ping")", R"({"error":"gecersiz mesaj: invalid type: string \"ping\", expected struct Msg at line 1 column 6","ok":false})", false},
      {R"({"type":1})", R"({"error":"gecersiz mesaj: invalid type: integer `1`, expected a string at line 1 column 9","ok":false})", false},
      {"{}", R"({"error":"bilinmeyen mesaj: ","ok":false})", false},
      {R"({"type":"Download","url":"http://a"})", R"({"error":"bilinmeyen mesaj: Download","ok":false})", false},
      {R"({"type":"download","url":" http://a"})", R"({"error":"yalniz http / https / ftp / ftps","ok":false})", false},
      {R"({"type":"download","url":"file:///etc/passwd"})", R"({"error":"yalniz http / https / ftp / ftps","ok":false})", false},
      {R"({"type":"bulk","url":"x\ny\n"})", R"({"error":"baglanti yok","ok":false})", false},
      {R"({"type":"bulk","url":""})", R"({"error":"baglanti yok","ok":false})", false},
      {R"({"type":"download","url":"FTPES://h/f"})", R"({"ok":true})", true},
      {" \t\r\n{\"type\":\"download\",\"url\":\"https://h/f\"}\n ", R"({"ok":true})", true},
      {R"({"type":"download","url":"http://h/f","extra":{"a":[1,{"b":[null,true]}],"c":"d"}})", R"({"ok":true})", true},
  };
  for (const auto& c : cases) {
    // A new recorder for each row keeps the count at 0 or 1; an empty status as its answer means
    // success.
    Sent sent{{}, {}};
    EXPECT_EQ(handle_message(c.message, sent.deliver()), c.reply) << c.message;
    EXPECT_EQ(sent.requests.size(), c.sent ? 1u : 0u) << c.message;
  }
}

// A browser drops a native host's reply of 1 MB or more: what the bridge quotes of a
// message is cut, so even a message of nearly 1 MiB gets a short answer.
TEST(Bridge, RepliesQuoteAtMost200CharactersOfTheMessage) {
  // The 64 bytes held back leave room for the JSON around the text, so the whole message stays
  // below MAX_MESSAGE.
  const std::string huge(MAX_MESSAGE - 64, 'x');
  const std::string cut = std::string(200, 'x') + "…";
  // The second reply is given only up to its first few x: there the parser's whole error text is
  // cut, its own words included, so the ending "expected struct Msg" no longer appears.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"type":")" + huge + R"("})", R"({"error":"bilinmeyen mesaj: )" + cut + R"(","ok":false})"},
      {R"(")" + huge + R"(")", R"({"error":"gecersiz mesaj: invalid type: string \"xxx)"},
  };
  for (const auto& [message, reply] : cases) {
    Sent sent{{}, {}};
    const std::string got = handle_message(message, sent.deliver());
    EXPECT_LT(got.size(), 1024u);
    EXPECT_TRUE(got.starts_with(reply)) << got.substr(0, 80);
    EXPECT_TRUE(got.ends_with("xxx…\",\"ok\":false}")) << got.substr(0, 80);
  }
}

// The recorder stores the request before it returns the refusal, so one run checks both the reply
// and what was sent. The type "download" goes out as the command "add", and the address keeps its
// capitals.
TEST(Bridge, DownloadCarriesEveryFieldAndTheWindowedProgramsRefusal) {
  Sent sent{{}, fail(Error::message("anahtar yanlis"))};
  const std::string reply = handle_message(
      R"({"title":"T \"x\"","userAgent":"UA/1","cookies":"a=1; b=2","filename":"f.zip","referrer":"https://p/",)"
      R"("url":"HTTPS://h/f.zip?q","type":"download"})",
      sent.deliver());
  EXPECT_EQ(reply, R"({"error":"anahtar yanlis","ok":false})");
  ASSERT_EQ(sent.requests.size(), 1u);
  // Token, id and folder stay empty: the client fills in the token.
  const Request expected{"", "add", "HTTPS://h/f.zip?q", "https://p/", "f.zip", "a=1; b=2", "UA/1", 0, "T \"x\"", ""};
  // Comparing the written JSON covers all fields at once and prints both sides in full on a
  // mismatch. The title's escaped quotes must arrive as plain ones.
  EXPECT_EQ(json::write(sent.requests[0]), json::write(expected));
}

TEST(Bridge, AFailedDeliveryGoesToTheBrowserInTheOldWords) {
  // The failure carries only a key. The bridge has to turn it into the fixed sentence below, not
  // pass on the key itself.
  Sent sent{{}, fail_key("err.app_start")};
  EXPECT_EQ(handle_message(R"({"type":"download","url":"http://h/f"})", sent.deliver()),
            R"({"error":"Marlune Download Manager baslatilamadi","ok":false})");
}

// The first two entries are the type and the address. Entries left off the end stay empty, so a
// short array equals an object with those fields missing.
TEST(Bridge, ArrayFormTakesTheFieldsInOrder) {
  Sent sent{{}, {}};
  EXPECT_EQ(handle_message(R"(["download","http://h/f"])", sent.deliver()), R"({"ok":true})");
  ASSERT_EQ(sent.requests.size(), 1u);
  Request expected;
  expected.cmd = "add";
  expected.url = "http://h/f";
  EXPECT_EQ(sent.requests[0], expected);
  // Only "ping": the same answer as the object form, with no settings to read.
  EXPECT_EQ(handle_message(R"(["ping"])", sent.deliver()), handle_message(R"({"type":"ping"})", sent.deliver()));
}

TEST(Bridge, BulkKeepsTheFirst5000GoodLinks) {
  // The first line has no scheme and is skipped; the second is good once its spaces and CR are
  // trimmed, and becomes link 0.
  std::string text = "not a link\r\n  https://h/0  \r\n";
  // Odd numbers give 3000 good links and even ones give junk, so the limit is shown to count good
  // links and not lines.
  for (int i = 1; i < 6000; ++i) text += (i % 2 ? "ftp://h/" : "junk ") + std::to_string(i) + "\r\n";
  // These 3000 links bring the good ones past 5000: 1 + 3000 + 3000, and one more in the last
  // line. Link 3001 is number 6000, so the last one kept, at index 4999, is 6000 + 1998 = 7998.
  for (int i = 6000; i < 9000; ++i) text += "ftp://h/" + std::to_string(i) + "\n";
  text += "http://a http://b";  // a last line without LF, two addresses in it
  Sent sent{{}, {}};
  Msg m;
  m.type = "bulk";
  m.url = text;
  m.referrer = "https://page/";
  // A list has no single name or cookie set, so these two must not reach the request, while the
  // referrer must.
  m.filename = "ignored";
  m.cookies = "ignored";
  EXPECT_EQ(handle_message(json::write(m), sent.deliver()), R"({"ok":true})");
  ASSERT_EQ(sent.requests.size(), 1u);
  const Request& r = sent.requests[0];
  EXPECT_EQ(r.cmd, "bulk");
  EXPECT_EQ(r.referrer, "https://page/");
  EXPECT_EQ(r.filename, "");
  EXPECT_EQ(r.cookies, "");
  std::vector<std::string> links;
  for (std::size_t start = 0;;) {
    auto lf = r.url.find('\n', start);
    // After the last LF, lf is npos and the length is larger than the rest, which substr cuts to
    // the end of the text. The push must come before the break or the last link would be lost. A
    // trailing LF would add an empty entry and make the count 5001.
    links.push_back(r.url.substr(start, lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  ASSERT_EQ(links.size(), 5000u);
  EXPECT_EQ(links[0], "https://h/0");
  EXPECT_EQ(links[1], "ftp://h/1");
  EXPECT_EQ(links[4999], "ftp://h/7998");  // 1 + 3000 odd ones + 1999 more
  for (const auto& l : links) EXPECT_EQ(l.find('\r'), std::string::npos);
}

TEST(Bridge, BulkLinesAreTrimmedOfUnicodeSpaceAndTestedOnlyAtTheirStart) {
  BulkLinks links("\xC2\xA0http://a/1\xE3\x80\x80\n\nhttp://b c\r\nftps://d\r\n mailto:x\n\xE2\x80\xA8HTTP://E");
  std::vector<std::string> got;
  while (auto l = links.next()) got.emplace_back(*l);
  EXPECT_EQ(got, (std::vector<std::string>{"http://a/1", "http://b c", "ftps://d", "HTTP://E"}));
}

// The test itself does not trim. That is why a single download with a leading space is refused
// while a bulk line, trimmed beforehand, passes.
TEST(Bridge, SchemeTest) {
  struct Case {
    std::string_view text;
    bool ok;
  };
  const Case cases[] = {{"http://", true},   {"HtTpS://x", true}, {"ftp://x", true},  {"FTPS://x", true},
                        {"ftpes://x", true}, {"http:/x", false},  {" http://x", false}, {"sftp://x", false},
                        {"", false},         {"https:", false},   {"file:///x", false}};
  for (const auto& c : cases) EXPECT_EQ(is_supported_url(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace kvd::kopru
