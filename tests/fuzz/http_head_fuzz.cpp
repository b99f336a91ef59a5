// A server's answer as the HTTP client reads it: status line, header fields, interim
// answers, chunked or sized bodies; then what the probe takes from the fields.
#include <memory>

#include "fuzz.h"
#include "http/memory_transport.h"
#include "http/message.h"
#include "engine/probe.h"
#include "engine/worker.h"

KVD_FUZZ_TARGET {
  using namespace kvd;
  auto peer = std::make_shared<test::MemoryPeer>();
  // Two reads' worth, so a head or a chunk cut across reads is tried as well.
  const std::string_view bytes = fuzz::text(data, size);
  peer->input.emplace_back(bytes.substr(0, bytes.size() / 2));
  peer->input.emplace_back(bytes.substr(bytes.size() / 2));
  http::ClientConfig config;
  http::Exchange exchange(std::make_unique<test::MemoryTransport>(peer), "h:80", {}, config);
  auto head = exchange.read_head(http::Clock::now() + std::chrono::seconds(5));
  if (!head) return 0;
  char buf[4096];
  std::size_t body = 0;
  while (body < (1u << 20)) {
    auto n = exchange.read(buf);
    if (!n || *n == 0) break;
    body += *n;
  }
  const auto header = [&](std::string_view name) -> std::optional<std::string> {
    auto v = head->headers.text(name);
    return v ? std::optional<std::string>(std::string(*v)) : std::nullopt;
  };
  (void)read_probe_answer(head->status, header, "http://h/dir/f.bin");
  (void)retry_after(head->status, header);
  for (auto value : head->headers.get_all("content-range")) (void)parse_content_range(value);
  return 0;
}
