// The client against real servers on 127.0.0.1: vsftpd and scripted pyftpdlib.
#include <gtest/gtest.h>

#include <thread>

#include "ftp/ftp.h"
#include "ftp/peers.h"
#include "lib/probe.h"
#include "lib/segmented.h"
#include "support/files.h"
#include "support/pki.h"
#include "support/proxies.h"

namespace kvd {
namespace {

using test::PyFtpd;
using test::Vsftpd;
using test::VsftpdTls;

class FtpPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(http::trust_extra_ca_file(test::TestCa::shared().ca_file().string())); }
};

std::string read_all(FtpTransfer& t) {
  std::string out;
  char buf[65536];
  while (true) {
    auto n = t.read(buf);
    EXPECT_TRUE(n) << n.error().fmt();
    if (!n || *n == 0) return out;
    out.append(buf, *n);
  }
}

DownloadOptions quick_options() {
  DownloadOptions o;
  o.timeout = std::chrono::seconds(30);
  o.retries = 2;
  return o;
}

// Plain, explicit and implicit TLS: vsftpd insists the data connection resumes the
// control connection's session.
TEST_F(FtpPeers, ProbesAndReadsFromOffsetsInEveryMode) {
  const std::string body = test::pattern_bytes(7, 0, 300000);
  struct Mode {
    VsftpdTls tls;
    std::string scheme;
  };
  for (const Mode& m : {Mode{VsftpdTls::None, "ftp"}, Mode{VsftpdTls::Explicit, "ftpes"},
                        Mode{VsftpdTls::Implicit, "ftps"}}) {
    SCOPED_TRACE(m.scheme);
    Vsftpd server(m.tls);
    ASSERT_TRUE(server.running());
    server.put("file.bin", body);
    auto info = probe_url(server.url(m.scheme, "file.bin"), quick_options());
    ASSERT_TRUE(info) << info.error().fmt();
    EXPECT_EQ(info->size, body.size());
    EXPECT_TRUE(info->resumable);
    EXPECT_EQ(info->name, "file.bin");
    ASSERT_TRUE(info->etag);
    EXPECT_TRUE(info->etag->starts_with("mdtm:"));
    EXPECT_TRUE(info->last_modified);
    for (std::uint64_t offset : {std::uint64_t{0}, std::uint64_t{123457}}) {
      auto t = ftp_download(server.url(m.scheme, "file.bin"), quick_options(), offset);
      ASSERT_TRUE(t) << t.error().fmt();
      EXPECT_EQ(read_all(*t), body.substr(offset));
    }
    auto missing = ftp_download(server.url(m.scheme, "none.bin"), quick_options(), 0);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().has_key("err.ftp_missing")) << missing.error().fmt();
  }
}

TEST_F(FtpPeers, SegmentedDownloadEqualsTheFile) {
  Vsftpd server(VsftpdTls::Explicit);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(11, 0, 3 * 1024 * 1024 + 17);
  server.put("big.bin", body);
  test::TempDir out;
  auto url = server.url("ftpes", "big.bin");
  auto options = quick_options();
  options.connections = 4;
  auto info = probe_url(url, options);
  ASSERT_TRUE(info) << info.error().fmt();
  Progress progress;
  auto st = download_segmented(url, out / "big.bin", options, progress, *info);
  ASSERT_TRUE(st) << st.error().fmt();
  EXPECT_EQ(test::sha256_file(out / "big.bin"), test::sha256_hex(body));
}

// Control and data connections both go through the proxy.
TEST_F(FtpPeers, ThroughSocksAndConnectProxies) {
  Vsftpd server(VsftpdTls::Explicit);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(3, 0, 200000);
  server.put("f.bin", body);
  test::Dante dante;
  test::Dante guarded(test::ProxyUser{"carol", "s3cret"});
  test::Squid squid;
  const std::string socks = "127.0.0.1:" + std::to_string(dante.port());
  for (const std::string& proxy : {"socks5://" + socks, "socks4://" + socks, "socks4a://" + socks,
                                   "socks5://carol:s3cret@127.0.0.1:" + std::to_string(guarded.port()),
                                   "http://127.0.0.1:" + std::to_string(squid.port())}) {
    SCOPED_TRACE(proxy);
    auto options = quick_options();
    options.proxy = proxy;
    auto info = probe_url(server.url("ftpes", "f.bin"), options);
    ASSERT_TRUE(info) << info.error().fmt();
    EXPECT_EQ(info->size, body.size());
    auto t = ftp_download(server.url("ftpes", "f.bin"), options, 1000);
    ASSERT_TRUE(t) << t.error().fmt();
    EXPECT_EQ(read_all(*t), body.substr(1000));
  }
  EXPECT_FALSE(squid.access_log().empty());
}

TEST_F(FtpPeers, BusyServerAndRefusedLogins) {
  Vsftpd server(VsftpdTls::None, 1);
  ASSERT_TRUE(server.running());
  server.put("f.bin", "abc");
  // The server may still count the connection that checked it was up.
  auto first = ftp_download(server.url("ftp", "f.bin"), quick_options(), 0);
  for (int i = 0; i < 100 && !first && first.error().has_key("err.ftp_busy"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    first = ftp_download(server.url("ftp", "f.bin"), quick_options(), 0);
  }
  ASSERT_TRUE(first) << first.error().fmt();
  auto second = ftp_download(server.url("ftp", "f.bin"), quick_options(), 0);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().has_key("err.ftp_busy")) << second.error().fmt();
  EXPECT_EQ(read_all(*first), "abc");

  Vsftpd plain;
  ASSERT_TRUE(plain.running());
  // vsftpd answers AUTH TLS with 530 when TLS is off; the password is never sent.
  auto refused = ftp_download(plain.url("ftpes", "f.bin"), quick_options(), 0);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().has_key("err.ftps_auth")) << refused.error().fmt();
}

TEST_F(FtpPeers, PyftpdlibWithExplicitTls) {
  // A second TLS server besides vsftpd: pyftpdlib refuses every command before AUTH TLS
  // and every transfer without PROT P.
  PyFtpd server(R"PY(
class Handler(TLS_FTPHandler):
    tls_control_required = True
    tls_data_required = True
)PY");
  ASSERT_TRUE(server.running());
  server.put("f.bin", "hello over tls");
  const std::string url = "ftpes://127.0.0.1:" + std::to_string(server.port()) + "/f.bin";
  auto info = probe_url(url, quick_options());
  ASSERT_TRUE(info) << info.error().fmt();
  EXPECT_EQ(info->size, 14u);
  EXPECT_TRUE(info->resumable);

  auto t = ftp_download(url, quick_options(), 6);
  ASSERT_TRUE(t) << t.error().fmt();
  EXPECT_EQ(read_all(*t), "over tls");

  // Without TLS the server refuses USER with "550 SSL/TLS required", read by its code.
  auto plain = ftp_download(server.url("f.bin"), quick_options(), 0);
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().has_key("err.ftp_missing")) << plain.error().fmt();
  EXPECT_NE(plain.error().fmt().find("SSL/TLS required"), std::string::npos) << plain.error().fmt();
}

TEST_F(FtpPeers, OddServers) {
  // No SIZE, a wrong password, a data connection cut short, a PASV-only server that
  // names another address for its data port.
  PyFtpd server(R"PY(
import socket
class Handler(FTPHandler):
    def ftp_SIZE(self, path):
        self.respond("500 Unknown command")
    def ftp_EPSV(self, line):
        self.respond("500 no EPSV here")
    def respond(self, resp, logfun=None):
        if resp.startswith("227 "):
            nums = resp[resp.index("(") + 1:resp.index(")")].split(",")
            resp = "227 Entering Passive Mode (10,0,0,1,%s,%s)." % (nums[4], nums[5])
        FTPHandler.respond(self, resp)
    def ftp_RETR(self, file):
        if file.endswith("cut.bin"):
            self.respond("150 here it comes")
            sock = self.data_channel.socket
            sock.setblocking(True)
            sock.sendall(b"partial")
            sock.shutdown(socket.SHUT_WR)
            self.respond("426 Connection closed; transfer aborted.")
            return
        FTPHandler.ftp_RETR(self, file)
)PY");
  ASSERT_TRUE(server.running());
  server.put("f.bin", "hello world");
  server.put("cut.bin", std::string(100000, 'z'));
  auto info = probe_url(server.url("f.bin"), quick_options());
  ASSERT_TRUE(info) << info.error().fmt();
  EXPECT_FALSE(info->size);
  EXPECT_FALSE(info->resumable);

  auto t = ftp_download(server.url("f.bin"), quick_options(), 6);
  ASSERT_TRUE(t) << t.error().fmt();
  EXPECT_EQ(read_all(*t), "world");

  auto cut = ftp_download(server.url("cut.bin"), quick_options(), 0);
  ASSERT_TRUE(cut) << cut.error().fmt();
  char buf[65536];
  std::string got;
  Result<std::size_t> n;
  while ((n = cut->read(buf)) && *n > 0) got.append(buf, *n);
  EXPECT_FALSE(n) << "a transfer the server aborted must not end as a whole file";
  EXPECT_LT(got.size(), 100000u);

  auto wrong = ftp_download("ftp://user:badpass@127.0.0.1:" + std::to_string(server.port()) + "/f.bin",
                            quick_options(), 0);
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().has_key("err.ftp_login")) << wrong.error().fmt();
  for (const auto& a : wrong.error().args()) EXPECT_EQ(a.find("badpass"), std::string::npos);
}

}  // namespace
}  // namespace kvd
