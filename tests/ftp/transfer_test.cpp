// The client against real servers on 127.0.0.1: vsftpd and scripted pyftpdlib.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "engine/probe.h"
#include "engine/resume.h"
#include "engine/segmented.h"
#include "ftp/ftp.h"
#include "ftp/peers.h"
#include "support/files.h"
#include "support/pki.h"
#include "support/proxies.h"
#include "support/stall.h"
#include "support/test_server.h"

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

// A host written in other letters is asked for in its ASCII form: by the resolver, by
// TLS (control and data connections check the certificate's name) and by a proxy.
TEST_F(FtpPeers, AnInternationalHostIsAskedForInItsAsciiForm) {
  test::TestServer proxy;
  auto options = quick_options();
  options.proxy = proxy.url();
  auto through = probe_url("ftp://BÜCHER.example:2121/f.bin", options);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), Error::keyed("err.proxy", {"CONNECT 404"}));
  const auto asked = proxy.requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].method, "CONNECT");
  EXPECT_EQ(asked[0].target, "xn--bcher-kva.example:2121");
  EXPECT_EQ(asked[0].header("host"), "xn--bcher-kva.example:2121");
  const std::string body = test::pattern_bytes(5, 0, 100000);
  const std::string wide = "ｌｏｃａｌｈｏｓｔ";  // localhost in full-width letters
  for (VsftpdTls tls : {VsftpdTls::None, VsftpdTls::Explicit, VsftpdTls::Implicit}) {
    const std::string scheme = tls == VsftpdTls::None ? "ftp" : tls == VsftpdTls::Explicit ? "ftpes" : "ftps";
    SCOPED_TRACE(scheme);
    Vsftpd server(tls);
    ASSERT_TRUE(server.running());
    server.put("f.bin", body);
    const std::string url = scheme + "://" + wide + ":" + std::to_string(server.port()) + "/f.bin";
    auto info = probe_url(url, quick_options());
    ASSERT_TRUE(info) << info.error().fmt();
    EXPECT_EQ(info->size, body.size());
    auto t = ftp_download(url, quick_options(), 99000);
    ASSERT_TRUE(t) << t.error().fmt();
    EXPECT_EQ(read_all(*t), body.substr(99000));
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
  EXPECT_FALSE(squid.access_log(1).empty());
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
  // names another address for its data port (and, to "user", a piece above 255).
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
            # For "user" a piece too big for a byte comes before the port's two.
            extra = "70000," if self.username == "user" else ""
            resp = "227 Entering Passive Mode (10,0,0,1,%s%s,%s)." % (extra, nums[4], nums[5])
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

  auto oversized = ftp_download("ftp://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/f.bin",
                                quick_options(), 0);
  ASSERT_FALSE(oversized) << "a PASV piece above 255 must not be skipped";
  EXPECT_TRUE(oversized.error().has_key("err.ftp_reply")) << oversized.error().fmt();
}

// Explicit TLS on control and data. A file f.bin with a script f.bin.script, for
// example "send=100000 end=cut reply=426 times=2", is served that way for its next
// `times` downloads (default 1):
//   send   bytes sent from the requested offset; "all" (default) is the rest of the file
//   end    cut (default): the TCP stream just ends, no TLS close_notify;
//          tls: a proper close_notify first
//   reply  what the control connection says afterwards: 226 (default), 426, or none
// Once the client has let go of such a data connection (its own close_notify, or the
// end of its stream), f.bin.closed appears.
// SIZE is refused for names starting with "nosize-", which makes them single streams.
const char* const SCRIPTED_TLS_SERVER = R"PY(
import os, socket, threading
from pyftpdlib.handlers import TLS_DTPHandler
from pyftpdlib.log import logger

def take_script(path):
    try:
        with open(path + ".script") as f:
            words = dict(w.split("=", 1) for w in f.read().split())
    except OSError:
        return None
    times = int(words.get("times", "1")) - 1
    if times > 0:
        words["times"] = str(times)
        with open(path + ".script", "w") as f:
            f.write(" ".join(k + "=" + v for k, v in words.items()))
    else:
        os.remove(path + ".script")
    return words

def drain(sock, flag):
    # Read until the client lets go: closing with unread input would answer with a
    # reset instead of the end of stream we mean to show.
    sock.settimeout(60)
    flagged = False
    try:
        while True:
            got = sock.recv(65536)
            if not flagged:
                open(flag, "w").close()
                flagged = True
            if not got:
                break
    except OSError:
        pass
    sock.close()

class ScriptedDTP(TLS_DTPHandler):
    # Called once every byte pushed has gone out.
    def close(self):
        script = getattr(self.cmd_channel, "script", None)
        if script is not None and not self._closed:
            self.cmd_channel.script = None
            if script.get("end", "cut") == "tls":
                try:
                    self.socket.shutdown()
                except Exception:
                    pass
            raw = socket.socket(fileno=os.dup(self.socket.fileno()))
            raw.shutdown(socket.SHUT_WR)
            threading.Thread(target=drain, args=(raw, script["path"] + ".closed"), daemon=True).start()
            self._error = True  # the handler now closes its descriptor without a TLS shutdown
            reply = script.get("reply", "226")
            texts = {"226": "226 Transfer complete.", "426": "426 Connection closed; transfer aborted."}
            self._resp = () if reply == "none" else (texts[reply], logger.info)
        TLS_DTPHandler.close(self)

class Handler(TLS_FTPHandler):
    tls_control_required = True
    tls_data_required = True
    dtp_handler = ScriptedDTP
    def ftp_SIZE(self, path):
        if os.path.basename(path).startswith("nosize-"):
            self.respond("500 Unknown command")
        else:
            TLS_FTPHandler.ftp_SIZE(self, path)
    def ftp_RETR(self, file):
        script = take_script(file)
        if script is None:
            return TLS_FTPHandler.ftp_RETR(self, file)
        rest, self._restart_position = self._restart_position, 0
        with open(file, "rb") as f:
            f.seek(rest)
            data = f.read()
        if script.get("send", "all") != "all":
            data = data[:int(script["send"])]
        script["path"] = file
        self.script = script
        self.push_dtp_data(data, cmd="RETR")
)PY";

std::string ftpes_url(const PyFtpd& server, std::string_view name) {
  return "ftpes://127.0.0.1:" + std::to_string(server.port()) + "/" + std::string(name);
}

Status download(const std::string& url, const std::filesystem::path& dest, const DownloadOptions& options,
                Progress& progress) {
  auto info = probe_url(url, options);
  if (!info) return fail(info.error());
  return download_segmented(url, dest, options, progress, *info);
}

// A TLS data connection that ends without close_notify may have lost its tail,
// whatever the control connection says next: a single stream of unknown size fails
// at once, keeps what it wrote, and the next start fetches the whole file.
TEST_F(FtpPeers, TlsDataCutWithoutCloseNotifyFailsASingleStream) {
  PyFtpd server(SCRIPTED_TLS_SERVER);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(21, 0, 300000);
  server.put("nosize-f.bin", body);
  struct Case {
    std::string script;
    std::uint64_t sent;
  };
  // The silent cases would wait out the 30 s time-out if the client asked the
  // control connection before it judged the data stream.
  for (const Case& c : {Case{"send=100000 reply=226", 100000}, Case{"send=100000 reply=426", 100000},
                        Case{"send=100000 reply=none", 100000}, Case{"send=all reply=226", body.size()},
                        Case{"send=all reply=none", body.size()}}) {
    SCOPED_TRACE(c.script);
    server.put("nosize-f.bin.script", c.script);
    test::TempDir out;
    const auto dest = out / "f.bin";
    Progress progress;
    auto st = download(ftpes_url(server, "nosize-f.bin"), dest, quick_options(), progress);
    ASSERT_FALSE(st) << "a stream cut without close_notify must not make a finished file";
    EXPECT_TRUE(st.error().has_key("err.closed_early")) << st.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(dest));
    EXPECT_EQ(test::read_file(out / "f.bin.part"), body.substr(0, c.sent));
    EXPECT_FALSE(std::filesystem::exists(out / "f.bin.part.kvd"));
    EXPECT_EQ(progress.active.load(), 0u);
    EXPECT_FALSE(std::filesystem::exists(server.root() / "nosize-f.bin.script")) << "the cut did not happen";

    // Without the cut the same destination finishes, the stale part file notwithstanding.
    Progress again;
    st = download(ftpes_url(server, "nosize-f.bin"), dest, quick_options(), again);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::read_file(dest), body);
  }
}

// The same cut in a known-size segmented transfer leaves ranges short: the workers
// fetch the missing bytes again, or, out of retries, leave a resume file from which
// the next start fetches only what is missing.
TEST_F(FtpPeers, TlsDataCutInSegmentedTransfers) {
  PyFtpd server(SCRIPTED_TLS_SERVER);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(22, 0, 2 * 1024 * 1024);
  server.put("f.bin", body);
  const std::string url = ftpes_url(server, "f.bin");
  auto options = quick_options();
  options.connections = 2;

  {
    SCOPED_TRACE("retried");
    server.put("f.bin.script", "send=100000 reply=226 times=2");
    test::TempDir out;
    Progress progress;
    auto st = download(url, out / "f.bin", options, progress);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::sha256_file(out / "f.bin"), test::sha256_hex(body));
    EXPECT_FALSE(std::filesystem::exists(server.root() / "f.bin.script")) << "both ranges were to be cut";
    EXPECT_GE(progress.requests.load(), 4u);
  }
  {
    SCOPED_TRACE("given up, then resumed");
    server.put("f.bin.script", "send=300000 reply=426 times=1000");
    test::TempDir out;
    options.retries = 0;
    Progress progress;
    auto st = download(url, out / "f.bin", options, progress);
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().has_key("err.closed_early")) << st.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(out / "f.bin"));
    EXPECT_EQ(std::filesystem::file_size(out / "f.bin.part"), body.size());
    auto state = state_from_json(test::read_file(out / "f.bin.part.kvd"));
    ASSERT_TRUE(state);
    EXPECT_FALSE(state->remaining.empty());

    std::filesystem::remove(server.root() / "f.bin.script");
    options.retries = 2;
    Progress again;
    st = download(url, out / "f.bin", options, again);
    ASSERT_TRUE(st) << st.error().fmt();
    EXPECT_EQ(test::sha256_file(out / "f.bin"), test::sha256_hex(body));
    EXPECT_LT(again.sampled_bytes.load(), body.size()) << "the resume fetched the whole file again";
    EXPECT_FALSE(std::filesystem::exists(out / "f.bin.part.kvd"));
  }
}

// The data has all arrived and the server never sends its final reply: a stop must
// end the wait on the control connection, not the read time-out.
TEST_F(FtpPeers, StopEndsTheWaitForTheFinalReply) {
  PyFtpd server(SCRIPTED_TLS_SERVER);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(23, 0, 100000);
  server.put("nosize-f.bin", body);
  server.put("nosize-f.bin.script", "end=tls reply=none");
  test::TempDir out;
  auto options = quick_options();
  options.timeout = std::chrono::seconds(120);
  Progress progress;
  auto run = std::async(std::launch::async,
                        [&] { return download(ftpes_url(server, "nosize-f.bin"), out / "f.bin", options, progress); });
  // The client lets go of the data connection once it has seen its end.
  const auto closed = server.root() / "nosize-f.bin.closed";
  for (int i = 0; i < 600 && !std::filesystem::exists(closed); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(std::filesystem::exists(closed));
  EXPECT_EQ(progress.downloaded.load(), body.size());
  progress.stop.store(true);
  ASSERT_EQ(run.wait_for(std::chrono::seconds(40)), std::future_status::ready) << "the stop waited for the time-out";
  auto st = run.get();
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().is_cancelled()) << st.error().fmt();
  EXPECT_FALSE(std::filesystem::exists(out / "f.bin"));
}


// Answers normally except at the step named in the file "stall" of its root:
// GREETING (none is sent), a command's verb (never answered), or DATA (RETR gets its
// 150, and the data connection stays open and silent). Every connection held at that
// step adds a line to the file "stalled".
const char* const STALLING_SERVER = R"PY(
import os
def stall_step():
    try:
        with open(os.path.join(sys.argv[1], "stall")) as f:
            return f.read().strip()
    except OSError:
        return ""

def note(step):
    with open(os.path.join(sys.argv[1], "stalled"), "a") as f:
        f.write(step + "\n")

class Handler(FTPHandler):
    def handle(self):
        if stall_step() == "GREETING":
            return note("GREETING")
        FTPHandler.handle(self)
    def pre_process_command(self, line, cmd, arg):
        step = stall_step()
        if cmd == step or (cmd == "RETR" and step == "DATA"):
            note(step)
            if step == "DATA":
                self.respond("150 here it comes, or not")
            return
        FTPHandler.pre_process_command(self, line, cmd, arg)
)PY";

// Wherever a server leaves the client waiting while a download is opened or probed,
// a stop ends the wait with a cancel, not a time-out or a retry.
TEST_F(FtpPeers, ASilentServerIsWaitedForOneTimeOut) {
  test::SilentPeer silent;
  auto options = quick_options();
  options.timeout = std::chrono::seconds(2);
  const auto start = std::chrono::steady_clock::now();
  auto t = ftp_download(silent.address("ftp") + "/f.bin", options, 0);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(t);
  EXPECT_TRUE(t.error().has_key("err.timeout")) << t.error().fmt();
  EXPECT_LT(took, std::chrono::milliseconds(3500));  // one time-out of 2 s, not two
}

TEST_F(FtpPeers, StopEndsEveryWaitWhileOpeningADownload) {
  PyFtpd server(STALLING_SERVER);
  ASSERT_TRUE(server.running());
  const std::string body = test::pattern_bytes(24, 0, 2 * 1024 * 1024);
  server.put("f.bin", body);
  auto options = quick_options();
  options.timeout = std::chrono::seconds(60);
  options.connections = 2;

  enum class Entry { Probe, SingleStream, RangeWorkers };
  auto run = [&](Entry entry, const std::string& url, const std::filesystem::path& dest, Progress& p) -> Status {
    ProbeInfo info;
    info.name = "f.bin";
    if (entry == Entry::Probe) {
      auto r = probe_url(url, options, p.stop.token());
      if (!r) return fail(r.error());
      return {};
    }
    if (entry == Entry::RangeWorkers) {
      info.size = body.size();
      info.resumable = true;
    }
    return download_segmented(url, dest, options, p, info);
  };
  auto stalled = [&] {
    std::error_code ec;
    if (!std::filesystem::exists(server.root() / "stalled", ec)) return std::size_t{0};
    auto text = test::read_file(server.root() / "stalled");
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  };
  struct Case {
    const char* step;
    Entry entry;
    std::size_t waiting;  // connections held before the stop
  };
  const Case cases[] = {
      {"GREETING", Entry::Probe, 1},      {"USER", Entry::Probe, 1},
      {"SIZE", Entry::Probe, 1},          {"REST", Entry::Probe, 1},
      {"EPSV", Entry::SingleStream, 1},   {"RETR", Entry::SingleStream, 1},
      {"DATA", Entry::SingleStream, 1},   {"EPSV", Entry::RangeWorkers, 2},
      {"RETR", Entry::RangeWorkers, 2},   {"DATA", Entry::RangeWorkers, 2},
  };
  const char* entries[] = {"probe", "single stream", "range workers"};
  auto check = [&](const std::string& url, Entry entry, std::function<bool()> waiting) {
    test::TempDir out;
    Progress p;
    test::StopWhen stopper([&] { p.stop.store(true); }, std::move(waiting));
    auto st = run(entry, url, out / "f.bin", p);
    ASSERT_TRUE(stopper.reached());
    EXPECT_LT(stopper.since_stop(), std::chrono::seconds(20));  // every wait lasts 60 s
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().is_cancelled()) << st.error().fmt();
    EXPECT_FALSE(std::filesystem::exists(out / "f.bin"));
    EXPECT_EQ(p.active.load(), 0u);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + ", " + entries[static_cast<int>(c.entry)]);
    std::filesystem::remove(server.root() / "stalled");
    server.put("stall", c.step);
    check(server.url("f.bin"), c.entry, [&] { return stalled() >= c.waiting; });
  }
  // TLS from the first byte, and a server that never finishes the handshake.
  for (Entry entry : {Entry::Probe, Entry::SingleStream, Entry::RangeWorkers}) {
    SCOPED_TRACE(std::string("TLS handshake, ") + entries[static_cast<int>(entry)]);
    test::SilentPeer silent;
    check(silent.address("ftps") + "/f.bin", entry, [&] { return silent.received() > 0; });
  }
}

}  // namespace
}  // namespace kvd
