// Handing a request to the windowed program, and starting it when none runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "bin/kvd-kopru/launch.h"
#include "ipc/socket.h"
#include "support/files.h"
#include "support/process.h"

namespace kvd::kopru {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

Request add(std::string url) {
  Request r;
  r.cmd = "add";
  r.url = std::move(url);
  return r;
}

// Every test gets a fresh folder with a data folder inside and a plan that points at both. The
// other side is then one of three: install_program() leaves a script for the code under test to
// start, start_host() runs the real server beforehand, and fake_server() answers with a scripted
// line. With none of them there is nothing to reach and nothing to start.
class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data());
    plan_.data_dir = data();
    plan_.program = dir_ / std::string(PROGRAM_NAME);
    // The time send_or_launch() may spend waiting for a started program. The tests set their own
    // time bounds below it to tell an early decision from one that ran out of time.
    plan_.budget = 5s;
  }
  // Programs started by the code under test are not children of this process and can only be
  // signalled by pid, whereas host_ is our own child. The thread must be joined, since destroying
  // a joinable std::thread ends the whole test program.
  void TearDown() override {
    for (pid_t pid : started_) ::kill(pid, SIGTERM);
    if (host_ > 0) test::stop_program(host_);
    if (fake_.joinable()) fake_.join();
  }
  std::filesystem::path data() const { return dir_ / "data"; }

  // The stand-in windowed program: the real control server that logs what arrives.
  void install_program(std::string_view before = "") {
    // `before` is pasted in as shell lines and so needs its own line break at the end. Because of
    // exec the server takes over the pid of the shell instead of running below it.
    test::write_file(*plan_.program, "#!/bin/sh\n" + std::string(before) + "exec '" KVD_IPC_HOST "' serve --dir '" +
                                         data().string() + "' --log '" + (dir_ / "log").string() + "'\n");
    ::chmod(plan_.program->c_str(), 0700);
  }
  // The program pid that ipc.json names, once it is written.
  pid_t program_pid() {
    // The launch reports no pid, so the endpoint file is the only source for it. Every pid found
    // is also remembered for TearDown(); -1 means that the file could not be parsed.
    auto text = test::read_file(data() / "ipc.json");
    auto e = json::read<Endpoint>(text);
    if (!e) return -1;
    started_.push_back(static_cast<pid_t>(e->pid));
    return static_cast<pid_t>(e->pid);
  }
  void start_host() {
    const auto out = dir_ / "host.out";
    host_ = test::spawn_program({KVD_IPC_HOST, "serve", "--dir", data().string(), "--log", (dir_ / "log").string()}, out);
    // The server counts as up once its output begins with "ready ". The wait lasts at most 500
    // times 10 ms, which is 5 s.
    for (int i = 0; i < 500 && !test::read_file(out).starts_with("ready "); ++i) std::this_thread::sleep_for(10ms);
  }
  // A listener of ours behind ipc.json that answers one connection with `line` (or closes).
  void fake_server(std::string line) {
    // The socket listens before the endpoint file names its port and before the thread runs, so a
    // client can connect even if accept() has not been reached yet.
    auto listener = ipc::listen_loopback(4);
    ASSERT_TRUE(listener);
    auto port = ipc::local_port(*listener);
    ASSERT_TRUE(port);
    // The endpoint carries the pid of this test process, which is certainly alive, so it cannot
    // pass for the file of an ended run.
    ASSERT_TRUE(write_endpoint_file(data(), Endpoint{*port, "t", static_cast<std::uint32_t>(::getpid())}));
    fake_ = std::thread([l = std::move(*listener), line = std::move(line)] {
      int fd = ::accept(l.fd(), nullptr, nullptr);
      if (fd < 0) return;
      ipc::Socket s(fd);
      char buf[4096];
      (void)!::read(fd, buf, sizeof buf);
      if (!line.empty()) (void)ipc::send_all(s, line);
    });
  }
  std::string log() const { return test::read_file(dir_ / "log"); }

  TempDir dir_;
  LaunchPlan plan_;
  pid_t host_ = -1;
  std::vector<pid_t> started_;
  std::thread fake_;
};

TEST_F(Launch, ARunningProgramGetsTheRequestAndNothingIsStarted) {
  // The script leaves a marker file before it becomes the server. A missing marker therefore
  // proves that it was never run, not merely that it failed later.
  install_program("touch '" + (dir_ / "started").string() + "'\n");
  start_host();
  EXPECT_TRUE(send_or_launch(add("http://h/a"), plan_));
  EXPECT_TRUE(test::eventually([&] { return log().find(R"("cmd":"add","url":"http://h/a")") != std::string::npos; }));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
}

TEST_F(Launch, ARefusalOrAProgramThatDoesNotAnswerStartsNothing) {
  struct Case {
    std::string reply;
    Error error;
  };
  const Case cases[] = {
      {"{\"ok\":false,\"error\":\"anahtar yanlis\"}\n", Error::message("anahtar yanlis")},
      {"", Error::keyed("err.app_no_answer")},  // accepted, then closed: busy, not absent
      {"not json\n", Error::keyed("err.app_no_answer")},
  };
  install_program("touch '" + (dir_ / "started").string() + "'\n");
  for (const auto& c : cases) {
    // Each round listens on a new socket and rewrites ipc.json with that port.
    fake_server(c.reply);
    auto t0 = std::chrono::steady_clock::now();
    auto result = send_or_launch(add("http://h/a"), plan_);
    // Joined before any assertion can leave the test, and before the next round assigns a new
    // thread: assigning over a joinable one would end the program.
    fake_.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    // The budget is 5 s, so an answer within 1 s shows that the error was returned without
    // retrying.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "started"));
  }
}

TEST_F(Launch, StartsTheProgramDetachedWhenNoneRuns) {
  install_program();
  struct Case {
    std::string name;
    std::string endpoint;  // ipc.json left before the call
  };
  // The pid 999999999 lies above the highest one Linux hands out, so it can never belong to a live
  // process.
  const Case cases[] = {
      {"no endpoint file", ""},
      {"an ended run's file", R"({"port":1,"token":"x","pid":999999999})"},
      {"an unreadable file", "{"},
  };
  for (const auto& c : cases) {
    // The program of the round before has left its own endpoint here, which would otherwise be the
    // starting state of this round.
    std::filesystem::remove(data() / "ipc.json");
    if (!c.endpoint.empty()) test::write_file(data() / "ipc.json", c.endpoint);
    auto t0 = std::chrono::steady_clock::now();
    auto result = send_or_launch(add("http://h/" + c.name), plan_);
    EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().fmt());
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s) << c.name;
    const pid_t pid = program_pid();
    ASSERT_GT(pid, 0) << c.name;
    // The log keeps growing over the rounds. The case name in the address makes sure that the line
    // found belongs to this round.
    EXPECT_TRUE(test::eventually([&] { return log().find("\"url\":\"http://h/" + c.name + "\"") != std::string::npos; }))
        << c.name;
    // Not our child, not in our session, none of our descriptors.
    EXPECT_NE(::getsid(pid), ::getsid(0)) << c.name;
    // Under /proc each open descriptor is a link to what it refers to, so the links 0, 1 and 2
    // show where the standard streams of the program really go.
    const auto fd = std::filesystem::path("/proc") / std::to_string(pid) / "fd";
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::filesystem::read_symlink(fd / std::to_string(i)), "/dev/null") << c.name;
    std::size_t open = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(fd)) ++open;
    EXPECT_LE(open, 8u) << c.name;  // stdio plus the server's own sockets
    // It leaves ipc.json alone once a newer run has replaced it.
    ::kill(pid, SIGTERM);
  }
}

// Three failures in turn: a program path with no file behind it, no path at all, and a program
// that starts but stays silent. The first two cannot be started and give one error; the last gives
// the other.
TEST_F(Launch, NoProgramToStartOrNoAnswerFromIt) {
  plan_.budget = 1s;
  auto t0 = std::chrono::steady_clock::now();
  auto missing = send_or_launch(add("http://h/a"), plan_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::keyed("err.app_start"));
  // Half the budget of 1 s: a failed start has to be reported at once, not after the waiting time.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);

  plan_.program.reset();
  auto unknown = send_or_launch(add("http://h/a"), plan_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), Error::keyed("err.app_start"));

  // A program that starts but never opens its channel.
  plan_.program = dir_ / std::string(PROGRAM_NAME);
  // The start itself succeeds here, so only the end of the budget can finish the call. That is why
  // the time taken must be at least the full 1 s.
  test::write_file(*plan_.program, "#!/bin/sh\nexit 0\n");
  ::chmod(plan_.program->c_str(), 0700);
  t0 = std::chrono::steady_clock::now();
  auto silent = send_or_launch(add("http://h/a"), plan_);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error(), Error::keyed("err.app_no_answer"));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);
}

TEST_F(Launch, ARefusalFromTheStartedProgramEndsTheRetries) {
  // The program refuses with its own text; here the request line is too long for it.
  install_program();
  // The address alone is 3 MiB of letters.
  Request big = add("http://h/" + std::string(3u << 20, 'a'));
  auto t0 = std::chrono::steady_clock::now();
  auto result = send_or_launch(big, plan_);
  // Called for its side effect: it records the pid so that TearDown() stops the program, also when
  // an assertion below fails.
  program_pid();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), Error::message(std::string(TEXT_BAD_REQUEST)));
  // Less than the budget of 5 s, so the refusal ended the call and not the clock.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 4s);
}

}  // namespace
}  // namespace kvd::kopru
