#include "ipc/server.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/files.h"
#include "ipc/data_dir.h"
#include "ipc/socket.h"

namespace kvd {

using ipc::Socket;

struct ControlServer::State {
  IpcServerLimits limits;
  std::filesystem::path dir;
  std::uint16_t port = 0;
  std::string token;
  SharedInbox inbox;
  Socket listener;
  int wake_fd = -1;  // readable once the server stops
  std::stop_source stopping;

  // Connections from acceptance to the end of their thread; stopping waits for 0.
  std::atomic<unsigned> in_flight{0};
  std::mutex m;
  // Sockets of connections still reading their line, oldest first; each is its
  // thread's until the thread takes it out, under `m`.
  std::deque<int> reading;
  unsigned answering = 0;
  std::condition_variable idle;
  std::thread acceptor;

  ~State() {
    if (wake_fd >= 0) ::close(wake_fd);
  }
  void connection_ended() {
    std::lock_guard lock(m);
    in_flight.fetch_sub(1);
    idle.notify_all();
  }
  // The line is in (or not): whether the connection has an answering slot now.
  bool start_answering(int fd, bool line_read) {
    std::lock_guard lock(m);
    std::erase(reading, fd);
    if (!line_read || answering >= limits.max_connections) return false;
    ++answering;
    return true;
  }
  void answer_ended() {
    std::lock_guard lock(m);
    --answering;
  }
};

namespace {

using State = ControlServer::State;

void reply_on(const Socket& s, const Reply& reply) {
  (void)ipc::send_all(s, json::write(reply) + "\n");  // the client may be gone: nothing to do
  // Closing with unread input would reset the connection and could destroy the
  // reply before the client reads it (a cut line's sender is still writing), so
  // end our side and let the rest drain for a moment.
  ::shutdown(s.fd(), SHUT_WR);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  std::array<char, 8192> sink{};
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{s.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    if (::recv(s.fd(), sink.data(), sink.size(), 0) <= 0) break;
  }
}

void handle_connection(State& st, Socket conn) {
  const auto deadline = std::chrono::steady_clock::now() + st.limits.read_deadline;
  auto line = ipc::read_line(conn, st.limits.max_line, [&]() -> std::optional<std::chrono::milliseconds> {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    return left;
  }, st.wake_fd);
  // Unreadable, too slow, pushed out by newer connections, no slot free or not text:
  // closed without a word.
  if (!st.start_answering(conn.fd(), line.has_value())) return;
  struct AnsweringSlot {
    State& st;
    ~AnsweringSlot() { st.answer_ended(); }
  } slot{st};
  if (!json::valid_utf8(line->text)) return;

  auto request = json::read<Request>(line->text);
  if (!request) return reply_on(conn, Reply{false, std::string(TEXT_BAD_REQUEST), {}});
  if (!token_matches(st.token, request->token)) return reply_on(conn, Reply{false, std::string(TEXT_WRONG_TOKEN), {}});

  if (!waits_for_answer(request->cmd)) {
    post_to_ui(st.inbox, std::move(*request), std::nullopt);
    return reply_on(conn, Reply{true, "", {}});
  }
  std::optional<Reply> answer;
  {
    auto [sender, receiver] = make_reply_channel();
    post_to_ui(st.inbox, std::move(*request), std::move(sender));
    answer = receiver.wait_for(st.limits.answer_wait, st.stopping.get_token());
  }  // the receiving end goes now: a later answer finds nobody and is dropped
  reply_on(conn, answer ? std::move(*answer) : no_answer_reply());
}

void accept_loop(std::shared_ptr<State> st) {
  for (;;) {
    std::array<pollfd, 2> p{{{st->listener.fd(), POLLIN, 0}, {st->wake_fd, POLLIN, 0}}};
    int n = ::poll(p.data(), p.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (st->stopping.stop_requested() || (p[1].revents & POLLIN)) break;
    if (n < 0) continue;
    int fd = ::accept4(st->listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // a failed accept is dropped; the next one may work
    Socket conn(fd);
    {
      std::lock_guard lock(st->m);
      if (!st->reading.empty() && st->reading.size() >= st->limits.max_reading) {
        // Its thread sees the end of input and leaves.
        ::shutdown(st->reading.front(), SHUT_RDWR);
        st->reading.pop_front();
      }
      // Pushed-out threads are still on their way out: a bound on all threads, which
      // only a flood of connections reaches.
      if (st->in_flight.load() >= 4 * (st->limits.max_reading + st->limits.max_connections)) continue;
      st->in_flight.fetch_add(1);
      st->reading.push_back(conn.fd());
    }
    try {
      std::thread([st, c = std::move(conn)]() mutable {
        handle_connection(*st, std::move(c));
        c.close();
        st->connection_ended();
      }).detach();
    } catch (const std::system_error&) {
      (void)st->start_answering(fd, false);
      st->connection_ended();  // no thread: the connection closes, its slot comes back
    }
  }
}

}  // namespace

Reply no_answer_reply() { return Reply{false, std::string(TEXT_NO_ANSWER), {}}; }

ControlServer::ControlServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<ControlServer> ControlServer::start(SharedInbox inbox, const std::filesystem::path& dir,
                                                    const IpcServerLimits& limits) {
  auto st = std::make_shared<State>();
  st->limits = limits;
  st->dir = dir;
  st->inbox = std::move(inbox);
  auto listener = ipc::listen_loopback(128);
  if (!listener) return nullptr;
  auto port = ipc::local_port(*listener);
  if (!port) return nullptr;
  auto token = make_token();
  if (!token) return nullptr;
  st->listener = std::move(*listener);
  st->port = *port;
  st->token = std::move(*token);
  st->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (st->wake_fd < 0) return nullptr;

  if (!prepare_data_dir(dir)) return nullptr;
  Endpoint endpoint{st->port, st->token, static_cast<std::uint32_t>(::getpid())};
  if (!write_endpoint_file(dir, endpoint)) return nullptr;

  try {
    st->acceptor = std::thread(accept_loop, st);
  } catch (const std::system_error&) {
    return nullptr;
  }
  return std::unique_ptr<ControlServer>(new ControlServer(st));
}

ControlServer::~ControlServer() {
  auto& st = *state_;
  st.stopping.request_stop();
  std::uint64_t one = 1;
  (void)!::write(st.wake_fd, &one, sizeof one);
  if (st.acceptor.joinable()) st.acceptor.join();
  {
    std::unique_lock lock(st.m);
    st.idle.wait(lock, [&] { return st.in_flight.load() == 0; });
  }
  st.listener.close();
  // Only our own file goes: a newer run may have replaced it already.
  const auto file = endpoint_file();
  if (auto text = read_file(file)) {
    auto e = json::read<Endpoint>(*text);
    std::error_code ignored;
    if (e && e->token == st.token) std::filesystem::remove(file, ignored);
  }
}

std::uint16_t ControlServer::port() const { return state_->port; }
const std::string& ControlServer::token() const { return state_->token; }
std::filesystem::path ControlServer::endpoint_file() const { return state_->dir / ENDPOINT_FILE; }

std::unique_ptr<ControlServer> start_control_server(SharedInbox inbox) {
  return ControlServer::start(std::move(inbox), data_dir());
}

}  // namespace kvd
