#include "vekil/pac_script.h"

#include <gtest/gtest.h>

#include <ctime>

namespace kvd::vekil {
namespace {

using namespace std::chrono_literals;

std::string eval(const std::string& expr) {
  auto r = run_pac("function FindProxyForURL(url, host) { return String(" + expr + "); }", "http://h:80/", "h");
  return r.value_or("<failed>");
}

TEST(PacScript, StandardHelpers) {
  const std::pair<std::string, std::string> cases[] = {
      {"isPlainHostName('fileserver')", "true"},
      {"isPlainHostName('a.example')", "false"},
      {"dnsDomainIs('www.example.com', '.example.com')", "true"},
      {"dnsDomainIs('www.example.org', '.example.com')", "false"},
      {"localHostOrDomainIs('www', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.example.com', 'www.example.com')", "true"},
      {"localHostOrDomainIs('www.other.com', 'www.example.com')", "false"},
      {"dnsDomainLevels('a.b.c')", "2"},
      {"dnsDomainLevels('plain')", "0"},
      {"shExpMatch('http://x.example/a/b.html', '*/a/*')", "true"},
      {"shExpMatch('x.example', '*.example')", "true"},
      {"shExpMatch('xexample', '*.example')", "false"},  // the dot is no wildcard
      {"shExpMatch('ab', 'a?')", "true"},
      {"shExpMatch('a(b)+', 'a(b)+')", "true"},
      {"isInNet('10.1.2.3', '10.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('11.1.2.3', '10.0.0.0', '255.0.0.0')", "false"},
      {"isInNet('192.168.1.200', '192.168.1.128', '255.255.255.128')", "true"},
      {"isInNet('localhost', '127.0.0.0', '255.0.0.0')", "true"},
      {"isInNet('300.1.1.1', '10.0.0.0', '255.0.0.0')", "false"},
      {"dnsResolve('127.0.0.1')", "127.0.0.1"},
      {"dnsResolve('localhost')", "127.0.0.1"},
      {"dnsResolve('no-such-host.invalid')", "null"},
      {"isResolvable('no-such-host.invalid')", "false"},
      {"/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())", "true"},
      {"weekdayRange('SUN', 'SAT')", "true"},
      {"weekdayRange('MON', 'XYZ')", "false"},
      {"dateRange('JAN', 'DEC')", "true"},
      {"dateRange(1, 31)", "true"},
      {"dateRange(1995, 1996)", "false"},
      {"dateRange(1995, 2200)", "true"},
      {"timeRange(0, 0, 0, 0, 0, 0)", "false"},
      {"[typeof Duktape, typeof require, typeof print, typeof alert].join()",
       "undefined,undefined,undefined,undefined"},
  };
  for (const auto& [expr, want] : cases) EXPECT_EQ(eval(expr), want) << expr;
}

TEST(PacScript, ClockHelpersFollowTheUtcClock) {
  static const char* days[] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
  static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  const std::string today = days[utc.tm_wday], tomorrow = days[(utc.tm_wday + 1) % 7];
  const std::string month = months[utc.tm_mon], next_month = months[(utc.tm_mon + 1) % 12];
  EXPECT_EQ(eval("weekdayRange('" + today + "', 'GMT')"), "true");
  EXPECT_EQ(eval("weekdayRange('" + tomorrow + "', 'GMT')"), "false");
  EXPECT_EQ(eval("weekdayRange('" + tomorrow + "', '" + today + "', 'GMT')"), "true");  // wraps round the week
  EXPECT_EQ(eval("dateRange('" + month + "', 'GMT')"), "true");
  EXPECT_EQ(eval("dateRange('" + next_month + "', 'GMT')"), "false");
  EXPECT_EQ(eval("dateRange(" + std::to_string(utc.tm_year + 1900) + ", 'GMT')"), "true");
  EXPECT_EQ(eval("timeRange(" + std::to_string(utc.tm_hour) + ", 'GMT')"), "true");
  EXPECT_EQ(eval("timeRange(" + std::to_string((utc.tm_hour + 1) % 24) + ", 'GMT')"), "false");
}

TEST(PacScript, BadScriptsGiveNothing) {
  const char* scripts[] = {
      "function FindProxyForURL(u, h) { return ",       // does not compile
      "function FindProxyForURL(u, h) { throw 1; }",   // throws
      "function FindProxyForURL(u, h) { return 42; }",  // not a string
      "var x = 1;",                                     // no function
      "throw new Error('load');",
  };
  for (const char* s : scripts) EXPECT_EQ(run_pac(s, "http://h/", "h"), std::nullopt) << s;
  EXPECT_EQ(run_pac("function FindProxyForURL(u, h) { return 'PROXY ' + h + ':1; ' + u; }", "http://x.example:80/",
                    "x.example"),
            "PROXY x.example:1; http://x.example:80/");
}

TEST(PacScript, EndlessScriptsAreStopped) {
  const PacLimits quick{200ms, 8u << 20};
  const char* scripts[] = {
      "while (true) {}",
      "function FindProxyForURL(u, h) { for (;;) {} }",
      "var a = []; while (true) a.push(new Array(1000).join('x') + a.length);",
      "function FindProxyForURL(u, h) { var s = 'x'; while (true) s = s + s; }",
  };
  for (const char* s : scripts) {
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(run_pac(s, "http://h/", "h", quick), std::nullopt) << s;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s) << s;
  }
  // The memory limit alone stops a script that allocates, long before its time is up.
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(run_pac("var a = []; while (true) a.push([1, 2, 3, 4]);", "http://h/", "h", PacLimits{60s, 4u << 20}),
            std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
}

TEST(PacAnswer, FirstUsableEntry) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"DIRECT", std::nullopt},
      {"PROXY p:3128; DIRECT", "p:3128"},
      {"  proxy   p:3128 ", "p:3128"},
      {"DIRECT; PROXY p:3128", std::nullopt},
      {"SOCKS s:1080", "socks=s:1080"},
      {"SOCKS4 s:1080", "socks=s:1080"},
      {"SOCKS5 s:1080", "socks5h://s:1080"},
      {"HTTPS secure:443", "https://secure:443"},
      {"QUIC q:443; PROXY p:1", "p:1"},
      {"PROXY", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [answer, want] : cases) EXPECT_EQ(pac_answer_proxy(answer), want) << answer;
}

TEST(PickProxyItem, WinHttpStyleLists) {
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"proxy1:8080; proxy2:8080", "http://proxy1:8080"},
      {"https=secure:443", "http://secure:443"},
      {"SOCKS=gw:1080", "socks4a://gw:1080"},
      {"socks=gw:1080", "socks4a://gw:1080"},
      {"socks5=gw:1080", "http://gw:1080"},
      {"http=http://p:3128", "http://p:3128"},
      {";  gw:1080", "http://gw:1080"},
      {"socks5h://s:1080", "socks5h://s:1080"},
      {" ; \t ", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(pick_proxy_item(text), want) << text;
}

}  // namespace
}  // namespace kvd::vekil
