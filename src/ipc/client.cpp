/*
 * Carries out one request and reply with the running program over a loopback connection.
 * ipc_exchange finds the port and token in the endpoint file, connects, sends one line of JSON and
 * reads one line back; the ipc_request forms wrap it and drop the connected flag.
 */
#include "ipc/client.h"

#include <cerrno>

#include "base/error.h"
#include "base/files.h"
#include "ipc/data_dir.h"
#include "ipc/socket.h"

namespace kvd {

namespace {

// The system's own text, as the other programs have always been given it.
Error os_text(const std::error_code& ec) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return Error::message(os_error_text(ec.value()));
  return Error::message(ec.message());
}

}  // namespace

Result<Reply> ipc_request(Request request) {
  return ipc_request(std::move(request), data_dir());
}

Result<Reply> ipc_request(Request request, const std::filesystem::path& dir, const IpcClientLimits& limits) {
  auto reply = ipc_exchange(std::move(request), dir, limits);
  if (!reply) return fail(std::move(reply.error().error));
  return std::move(*reply);
}

std::expected<Reply, IpcFailure> ipc_exchange(Request request, const std::filesystem::path& dir,
                                              const IpcClientLimits& limits) {
  // The two helpers set the connected flag: absent serves the steps up to the connection, failed
  // those after it.
  auto absent = [](Error e) { return std::unexpected(IpcFailure{std::move(e), false}); };
  auto failed = [](Error e) { return std::unexpected(IpcFailure{std::move(e), true}); };
  auto file = read_file(dir / ENDPOINT_FILE);
  if (!file) return absent(Error::keyed("err.not_running"));
  auto endpoint = json::read<Endpoint>(*file);
  if (!endpoint) return absent(Error::message(endpoint.error().text()));
  // A file left by a program that has ended, or written by someone else, names a
  // port that any program may hold now: it gets nothing from us.
  if (!is_own_live_process(endpoint->pid)) return absent(Error::keyed("err.not_running"));

  // Filled in only after the process check above, so the token does not go to a stranger on an old
  // port.
  request.token = endpoint->token;
  auto sock = ipc::connect_loopback(endpoint->port, limits.connect);
  if (!sock) return absent(Error::keyed("err.not_running"));

  if (auto sent = ipc::send_all(*sock, json::write(request) + "\n"); !sent) return failed(os_text(sent.error()));

  // The limit is given afresh for each wait, so a long reply that keeps arriving may take longer
  // than limits.receive in total.
  auto line = ipc::read_line(*sock, limits.max_reply,
                             [&]() -> std::optional<std::chrono::milliseconds> { return limits.receive; });
  sock->close();
  if (!line) return failed(os_text(line.error()));
  // A reply that reaches the cap exactly with its newline is complete and is accepted.
  if (line->capped && !line->text.ends_with('\n')) return failed(Error::message(os_error_text(EMSGSIZE)));
  // Comes before the JSON parse so that bad bytes get their own error.
  if (!json::valid_utf8(line->text)) return failed(Error::keyed("err.reply_not_utf8"));
  auto reply = json::read<Reply>(line->text);
  if (!reply) return failed(Error::message(reply.error().text()));
  return std::move(*reply);
}

}  // namespace kvd
