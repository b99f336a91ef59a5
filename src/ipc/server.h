#pragma once
// The windowed program's end of the control channel: a loopback listener that
// checks each request's token and hands it to the user interface's inbox,
// answering at once or after the interface has answered (bounded wait).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "ipc/inbox.h"
#include "ipc/protocol.h"

namespace kvd {

struct IpcServerLimits {
  std::chrono::milliseconds read_deadline{1000};  // from acceptance to the whole request line
  std::chrono::milliseconds answer_wait{5000};    // for the user interface's reply
  std::size_t max_line = 2u << 20;
  // Connections still sending their line: one more closes the one waiting longest,
  // so silent connections can never keep a token holder out.
  unsigned max_reading = 16;
  // Connections past their line, being answered: one more while all are busy is
  // closed at once, unanswered.
  unsigned max_connections = 16;
};

// The reply when the user interface did not answer in time.
Reply no_answer_reply();

class ControlServer {
 public:
  // Binds 127.0.0.1 on a free port, makes this run's token, writes <dir>/ipc.json
  // and starts accepting. Nothing on any failure: the program goes on without a
  // control channel.
  static std::unique_ptr<ControlServer> start(SharedInbox inbox, const std::filesystem::path& dir,
                                              const IpcServerLimits& limits = {});
  // Stops accepting, ends the connections being served, and removes ipc.json
  // while it still names this run.
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  std::uint16_t port() const;
  const std::string& token() const;
  std::filesystem::path endpoint_file() const;

  struct State;

 private:
  explicit ControlServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

// The program's server, in the data folder.
std::unique_ptr<ControlServer> start_control_server(SharedInbox inbox);

}  // namespace kvd
