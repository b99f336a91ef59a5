// The proxy test against a trace page on nginx (TLS), through tinyproxy and dante,
// and against proxies that refuse or never answer.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "gui/options_ui/proxy_test.h"
#include "http/connector.h"
#include "support/files.h"
#include "support/nginx.h"
#include "support/proxies.h"
#include "support/stall.h"

namespace kvd::ui {
namespace {

using namespace std::chrono_literals;

TEST(ReadTrace, TakesTheFirstAddressAndLocationLines) {
  struct Case {
    const char* body;
    bool ok;
    const char* text;
  } cases[] = {
      {"fl=1\nip=203.0.113.9\nts=1\nloc=TR\n", true, "TR / 203.0.113.9"},
      {"ip=203.0.113.9\r\nloc=DE\r\n", true, "DE / 203.0.113.9"},
      {"ip=1.1.1.1\nip=2.2.2.2\nloc=A\nloc=B", true, "A / 1.1.1.1"},
      {"ip=  10.0.0.1 \n", true, " / 10.0.0.1"},
      {"<html>Please sign in</html>", false, "beklenmeyen cevap (vekil sayfayı değiştiriyor olabilir)"},
      {"ip=\nloc=TR\n", false, "beklenmeyen cevap (vekil sayfayı değiştiriyor olabilir)"},
      {" ip=1.2.3.4\n", false, "beklenmeyen cevap (vekil sayfayı değiştiriyor olabilir)"},
  };
  for (const auto& c : cases) {
    vpn::ProxyTestResult r = read_trace(c.body, 42);
    EXPECT_EQ(r.ok, c.ok) << c.body;
    EXPECT_EQ(r.text, c.text) << c.body;
    EXPECT_EQ(r.ms, c.ok ? 42u : 0u) << c.body;
  }
}

class ProxyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { http::trust_extra_ca_file(test::TestCa::shared().ca_file().string()); }
  // Runs for each test once nginx is up, so its root and port are known; it also puts back the
  // trace address that a test has pointed elsewhere.
  void SetUp() override {
    test::write_file(nginx.root() / "cdn-cgi" / "trace", "fl=0\nh=127.0.0.1\nip=127.0.0.1\nts=0\nloc=TR\n");
    set_proxy_trace_url(nginx.url("/cdn-cgi/trace"));
  }

  test::Nginx nginx{[] {
    test::NginxOptions o;
    o.main.tls = true;
    return o;
  }()};

  // The verdict, waited for through the repaint the test asks for.
  vpn::ProxyTestResult run(const std::string& proxy, std::chrono::milliseconds deadline = kProxyTestDeadline) {
    // State, signal and flag are shared pointers because the thread is detached: if the wait below
    // gives up, the thread can still write to them after this function has returned.
    auto state = std::make_shared<vpn::ProxyTestState>(vpn::Server{"S", "http", "h", 1, {}, "", "", false});
    auto signal = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
    auto repainted = std::make_shared<bool>(false);
    DownloadOptions options;
    options.proxy = proxy;
    options.timeout = 10s;
    std::thread(test_proxy, proxy_trace_url(), std::move(options), state,
                [signal, repainted] {
                  // Setting the flag under the mutex keeps the wake-up from slipping in between
                  // the waiter's check and its sleep.
                  std::lock_guard lock(signal->first);
                  *repainted = true;
                  signal->second.notify_all();
                },
                deadline)
        .detach();
    {
      std::unique_lock lock(signal->first);
      // The predicate also covers a repaint that came before the wait began. The 60 s only keep a
      // lost repaint from hanging the suite.
      EXPECT_TRUE(signal->second.wait_for(lock, 60s, [&] { return *repainted; }));
    }
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->result);
    // EXPECT_TRUE does not stop the run, so a missing result becomes a failed verdict instead of
    // an empty optional being read.
    return state->result.value_or(vpn::ProxyTestResult{false, 0, "no verdict"});
  }
};

TEST_F(ProxyTest, WorksThroughTinyproxyAndDante) {
  test::Tinyproxy tinyproxy;
  test::Dante dante;
  for (const std::string& proxy : {"http://127.0.0.1:" + std::to_string(tinyproxy.port()),
                                   "socks5h://127.0.0.1:" + std::to_string(dante.port()),
                                   "socks4a://127.0.0.1:" + std::to_string(dante.port())}) {
    vpn::ProxyTestResult r = run(proxy);
    EXPECT_TRUE(r.ok) << proxy << ": " << r.text;
    EXPECT_EQ(r.text, "TR / 127.0.0.1") << proxy;
  }
  // The page really went through the proxies: each fetch is in nginx's log.
  EXPECT_EQ(nginx.access_log(3).size(), 3u);
}

TEST_F(ProxyTest, AProxyThatNeverAnswersRunsOutOfTime) {
  test::SilentPeer silent;
  const auto started = std::chrono::steady_clock::now();
  // The 2 s deadline is shorter than the 10 s timeout set in run, so it is the deadline that ends
  // this test.
  vpn::ProxyTestResult r = run(silent.address("http"), 2s);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.text, "zaman aşımı");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(ProxyTest, ARefusingProxyOrAMissingPageGivesTheReason) {
  test::Tinyproxy tinyproxy;
  const std::uint16_t closed = test::free_port();
  vpn::ProxyTestResult refused = run("http://127.0.0.1:" + std::to_string(closed));
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.text.empty());
  // A closed port is refused at once, so the reason must differ from the timeout text.
  EXPECT_NE(refused.text, "zaman aşımı");

  set_proxy_trace_url(nginx.url("/nothing-here"));
  // The proxy works here, so the 404 in the text can be traced to the page.
  vpn::ProxyTestResult missing = run("http://127.0.0.1:" + std::to_string(tinyproxy.port()));
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.text.find("404"), std::string::npos) << missing.text;
}

}  // namespace
}  // namespace kvd::ui
