#include "ipc/server.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <thread>

#include "ipc/client.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// The user interface's part: empties the inbox each time the server asks for a
// repaint and lets the test decide each answer.
class FakeUi {
 public:
  using Answer = std::function<void(InboxItem&)>;
  explicit FakeUi(SharedInbox inbox, Answer answer = {}) : inbox_(std::move(inbox)), answer_(std::move(answer)) {
    inbox_->repaint = [this] {
      std::lock_guard lock(m_);
      ++repaints_;
      cv_.notify_all();
    };
    thread_ = std::thread([this] {
      std::unique_lock lock(m_);
      int handled = 0;
      while (!stop_) {
        cv_.wait(lock, [&] { return stop_ || repaints_ != handled; });
        handled = repaints_;
        lock.unlock();
        auto items = inbox_->inbox->take_all();
        for (auto& item : items)
          if (answer_) answer_(item);
        lock.lock();
        for (auto& item : items) {
          seen_.push_back(item.request);
          had_reply_.push_back(item.reply.has_value());
        }
        cv_.notify_all();
      }
    });
  }
  ~FakeUi() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  std::vector<Request> seen() {
    std::lock_guard lock(m_);
    return seen_;
  }
  // Waits (generously) until `n` requests were handled and as many repaints asked for.
  bool wait_seen(std::size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return seen_.size() >= n && repaints_ >= static_cast<int>(n); });
  }
  std::vector<bool> had_reply() {
    std::lock_guard lock(m_);
    return had_reply_;
  }
  int repaints() {
    std::lock_guard lock(m_);
    return repaints_;
  }

 private:
  SharedInbox inbox_;
  Answer answer_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  int repaints_ = 0;
  std::vector<Request> seen_;
  std::vector<bool> had_reply_;
  std::thread thread_;
};

int connect_to(std::uint16_t port) { return test::connect_tcp("127.0.0.1", port); }

void send_text(int fd, std::string_view s) { ::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// What the server sends until it closes; `closed_after` is how long that took.
struct Heard {
  std::string text;
  Clock::duration closed_after;
};
Heard listen_until_closed(int fd, std::chrono::milliseconds limit = 5s) {
  auto t0 = Clock::now();
  Heard h;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    h.text.append(buf, static_cast<std::size_t>(n));
  }
  h.closed_after = Clock::now() - t0;
  ::close(fd);
  return h;
}

class IpcServer : public ::testing::Test {
 protected:
  void start(IpcServerLimits limits = {}, FakeUi::Answer answer = {}) {
    inbox_ = std::make_shared<InboxHandle>();
    ui_ = std::make_unique<FakeUi>(inbox_, std::move(answer));
    server_ = ControlServer::start(inbox_, dir_ / "data", limits);
    ASSERT_TRUE(server_);
  }
  void TearDown() override {
    server_.reset();
    ui_.reset();
  }
  Result<Reply> call(const std::string& cmd, std::uint64_t id = 0) {
    Request r;
    r.cmd = cmd;
    r.id = id;
    return ipc_request(std::move(r), dir_ / "data");
  }
  std::string line_with(std::string token, std::string cmd) {
    Request r;
    r.token = std::move(token);
    r.cmd = std::move(cmd);
    return json::write(r) + "\n";
  }
  // One raw exchange: the bytes sent and the sending side shut, then everything heard.
  Heard raw(std::string_view bytes) {
    int fd = connect_to(server_->port());
    send_text(fd, bytes);
    ::shutdown(fd, SHUT_WR);
    return listen_until_closed(fd);
  }

  TempDir dir_;
  SharedInbox inbox_;
  std::unique_ptr<FakeUi> ui_;
  std::unique_ptr<ControlServer> server_;
};

TEST_F(IpcServer, WritesAPrivateEndpointFileWithAFreshToken) {
  start();
  const auto file = dir_ / "data" / "ipc.json";
  const std::string text = test::read_file(file);
  EXPECT_EQ(text, "{\"port\":" + std::to_string(server_->port()) + ",\"token\":\"" + server_->token() +
                      "\",\"pid\":" + std::to_string(::getpid()) + "}");
  EXPECT_EQ(server_->token().size(), 64u);
  EXPECT_EQ(server_->token().find_first_not_of("0123456789abcdef"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((dir_ / "data").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const std::string first = server_->token();
  server_.reset();
  EXPECT_FALSE(std::filesystem::exists(file));  // a normal shut-down takes its file away
  server_ = ControlServer::start(inbox_, dir_ / "data");
  ASSERT_TRUE(server_);
  EXPECT_NE(server_->token(), first);
}

TEST_F(IpcServer, ShutDownLeavesANewerRunsFileAlone) {
  start();
  const auto file = dir_ / "data" / "ipc.json";
  ASSERT_TRUE(write_endpoint_file(dir_ / "data", Endpoint{1, std::string(64, 'a'), 1}));
  server_.reset();
  EXPECT_TRUE(std::filesystem::exists(file));
}

TEST_F(IpcServer, CommandsWithoutAnAnswerAreAcceptedAtOnce) {
  start();
  for (const char* cmd : {"show", "add", "bulk", "noclip", "Show", "anything"}) {
    auto reply = call(cmd);
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_EQ(*reply, (Reply{true, "", {}})) << cmd;
  }
  ASSERT_TRUE(ui_->wait_seen(6));
  auto seen = ui_->seen();
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].cmd, "show");
  EXPECT_EQ(seen[0].token, server_->token());  // handed on exactly as parsed
  for (bool r : ui_->had_reply()) EXPECT_FALSE(r);
  EXPECT_GE(ui_->repaints(), 6);
}

TEST_F(IpcServer, WaitingCommandsGetTheInterfacesAnswer) {
  start({}, [](InboxItem& item) {
    if (!item.reply) return;
    json::Value::Object data{{"id", item.request.id + 1}};
    item.reply->send(Reply{true, "", json::Value(data)});
  });
  for (const char* cmd : {"list", "pause", "resume", "remove", "enqueue"}) {
    auto reply = call(cmd, 41);
    ASSERT_TRUE(reply) << reply.error().fmt();
    EXPECT_TRUE(reply->ok) << cmd;
    EXPECT_EQ(json::write(reply->data), "{\"id\":42}") << cmd;
  }
  for (bool r : ui_->had_reply()) EXPECT_TRUE(r);
}

TEST_F(IpcServer, SilentInterfaceGivesNoAnswerReplyAndLateAnswersAreDropped) {
  std::mutex m;
  std::vector<ReplySender> kept;
  IpcServerLimits limits;
  limits.answer_wait = 200ms;
  start(limits, [&](InboxItem& item) {
    std::lock_guard lock(m);
    kept.push_back(std::move(*item.reply));
  });
  auto t0 = Clock::now();
  auto reply = call("list");
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_EQ(*reply, no_answer_reply());
  EXPECT_EQ(reply->error, "program cevap vermedi");
  EXPECT_GE(Clock::now() - t0, 200ms);
  std::lock_guard lock(m);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_FALSE(kept[0].send(Reply{true, "", {}}));
}

TEST_F(IpcServer, DroppedAnswerEndsTheWaitAtOnce) {
  start({}, [](InboxItem& item) { item.reply.reset(); });
  auto t0 = Clock::now();
  auto reply = call("pause", 1);
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_EQ(*reply, no_answer_reply());
  EXPECT_LT(Clock::now() - t0, 2s);
}

TEST_F(IpcServer, TokenAndSyntaxRefusals) {
  start();
  struct Case {
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {line_with("wrong", "show"), "{\"ok\":false,\"error\":\"anahtar yanlis\"}\n"},
      {line_with("", "list"), "{\"ok\":false,\"error\":\"anahtar yanlis\"}\n"},
      {"{\"token\":\"wrong\",\"cmd\":\n", "{\"ok\":false,\"error\":\"gecersiz istek\"}\n"},  // parsed before the token
      {"42\n", "{\"ok\":false,\"error\":\"gecersiz istek\"}\n"},
      {"{\"id\":-1}\n", "{\"ok\":false,\"error\":\"gecersiz istek\"}\n"},
      {"\n", "{\"ok\":false,\"error\":\"gecersiz istek\"}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(raw(c.line).text, c.reply) << c.line;
  const std::string own = line_with(server_->token(), "show");
  EXPECT_EQ(raw(own.substr(0, own.size() - 1)).text, "{\"ok\":true,\"error\":\"\"}\n");  // no LF, then the end
  auto tail = raw(own + "{\"more\":1}\n");  // one request per connection
  EXPECT_EQ(tail.text, "{\"ok\":true,\"error\":\"\"}\n");
  EXPECT_TRUE(ui_->seen().size() <= 2u);
}

TEST_F(IpcServer, RequestSplitAnywhereIsServedTheSame) {
  start();
  const std::string line = line_with(server_->token(), "show");
  for (std::size_t cut = 1; cut < line.size(); ++cut) {
    int fd = connect_to(server_->port());
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    send_text(fd, line.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    send_text(fd, line.substr(cut));
    ASSERT_EQ(listen_until_closed(fd).text, "{\"ok\":true,\"error\":\"\"}\n") << "cut at " << cut;
  }
}

TEST_F(IpcServer, UnreadableLinesAreClosedWithoutReply) {
  start();
  std::string bad = line_with(server_->token(), "show");
  bad.insert(bad.find("show"), "\xC3");
  EXPECT_EQ(raw(bad).text, "");
  // Shut at once: an empty line is read, and it is no request.
  EXPECT_EQ(raw("").text, "{\"ok\":false,\"error\":\"gecersiz istek\"}\n");
}

TEST_F(IpcServer, LinesBeyondTheCapAreCut) {
  IpcServerLimits limits;
  limits.max_line = 64 * 1024;
  start(limits);
  Request r;
  r.token = server_->token();
  r.cmd = "add";
  r.url = std::string(200 * 1024, 'u');  // the client is still writing when the reply comes
  int fd = connect_to(server_->port());
  std::thread writer([&] { send_text(fd, json::write(r) + "\n"); });
  auto heard = listen_until_closed(::dup(fd));
  writer.join();
  ::close(fd);
  EXPECT_EQ(heard.text, "{\"ok\":false,\"error\":\"gecersiz istek\"}\n");
}

TEST_F(IpcServer, SilentAndSlowClientsAreClosedAtTheDeadline) {
  IpcServerLimits limits;
  limits.read_deadline = 300ms;
  start(limits);
  auto silent = listen_until_closed(connect_to(server_->port()));
  EXPECT_EQ(silent.text, "");
  EXPECT_GE(silent.closed_after, 250ms);
  EXPECT_LT(silent.closed_after, 2s);

  // Every piece comes well within the deadline, but the whole line does not.
  int fd = connect_to(server_->port());
  const std::string line = line_with(server_->token(), "show");
  std::thread slow([&] {
    for (std::size_t i = 0; i < 6; ++i) {
      send_text(fd, line.substr(i * 5, 5));
      std::this_thread::sleep_for(100ms);
    }
  });
  auto heard = listen_until_closed(::dup(fd));
  slow.join();
  ::close(fd);
  EXPECT_EQ(heard.text, "");
  EXPECT_LT(heard.closed_after, 700ms);
}

// Connections that send nothing hold no token holder off: each new one pushes the
// longest-waiting silent one out, and every silent one goes at the deadline.
TEST_F(IpcServer, SilentConnectionsNeverKeepATokenHolderOut) {
  start({}, [](InboxItem& item) {
    if (item.reply) item.reply->send(Reply{true, "", json::Value(json::Value::Array{})});
  });
  std::vector<int> silent;
  for (int i = 0; i < 64; ++i) {
    silent.push_back(connect_to(server_->port()));
    send_text(silent.back(), "{");
  }
  const auto t0 = Clock::now();
  auto reply = call("list");
  const auto took = Clock::now() - t0;
  ASSERT_TRUE(reply) << reply.error().fmt();
  EXPECT_TRUE(reply->ok);
  EXPECT_LT(took, 1s);
  // All of them are closed without a word, the last ones at the deadline.
  for (int fd : silent) {
    auto heard = listen_until_closed(fd, 5s);
    EXPECT_EQ(heard.text, "");
    EXPECT_LT(heard.closed_after, 3s);
  }
}

// While every answering slot is busy, one more line is closed at once, unanswered.
TEST_F(IpcServer, ALinePastTheAnsweringSlotsIsClosedAtOnce) {
  std::mutex m;
  std::vector<ReplySender> kept;
  IpcServerLimits limits;
  limits.max_reading = 2;
  limits.max_connections = 2;
  start(limits, [&](InboxItem& item) {
    std::lock_guard lock(m);
    if (item.reply) kept.push_back(std::move(*item.reply));  // answered only at the end
  });
  std::vector<int> waiting;
  for (int i = 0; i < 2; ++i) {
    waiting.push_back(connect_to(server_->port()));
    send_text(waiting.back(), line_with(server_->token(), "list"));
  }
  ASSERT_TRUE(ui_->wait_seen(2));
  const int extra_fd = connect_to(server_->port());
  send_text(extra_fd, line_with(server_->token(), "list"));
  auto extra = listen_until_closed(extra_fd, 3s);
  EXPECT_EQ(extra.text, "");
  EXPECT_LT(extra.closed_after, 700ms);
  {
    std::lock_guard lock(m);
    for (auto& sender : kept) sender.send(Reply{true, "", {}});
  }
  for (int fd : waiting) EXPECT_EQ(listen_until_closed(fd).text, "{\"ok\":true,\"error\":\"\"}\n");
  EXPECT_EQ(ui_->seen().size(), 2u);
}

TEST_F(IpcServer, NetcatIsAClientToo) {
  start();
  const auto req = dir_ / "req.txt";
  const auto out = dir_ / "out.txt";
  test::write_file(req, line_with(server_->token(), "show"));
  const std::string cmd = "nc -N -w 5 127.0.0.1 " + std::to_string(server_->port()) + " < '" + req.string() +
                          "' > '" + out.string() + "'";
  ASSERT_EQ(test::run_program({"/bin/sh", "-c", cmd}), 0);
  EXPECT_EQ(test::read_file(out), "{\"ok\":true,\"error\":\"\"}\n");
}

TEST_F(IpcServer, StartFailsCleanlyWhereNoFolderCanBeMade) {
  inbox_ = std::make_shared<InboxHandle>();
  test::write_file(dir_ / "file", "");
  EXPECT_EQ(ControlServer::start(inbox_, dir_ / "file" / "data"), nullptr);
}

}  // namespace
}  // namespace kvd
