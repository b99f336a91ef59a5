/*
 * Fetches one HTTP resource into a sink, piece by piece, with retries, a size cap and checks on
 * the byte range. Each attempt sends a new request, sorts the answer into final or passing
 * failures, and streams the body to the sink; a retry first tells the sink to start over. A sink
 * built on PlainSink decrypts on the way, and its owner must call finish() after a successful
 * fetch, since the fetch itself does not. The in-memory variant is the same loop with a sink that
 * collects the bytes.
 */
#include "hls/fetch.h"

#include <atomic>

#include "base/address.h"
#include "hls/credentials.h"
#include "net/fetch.h"

namespace kvd::hls {

namespace {

std::string range_text(const ByteRange& r) { return std::to_string(r.first) + "-" + std::to_string(r.second); }

// "bytes a-b/size" for exactly the range asked.
bool content_range_matches(std::optional<std::string_view> value, const ByteRange& r) {
  // For "bytes 0-99/1234" the unit is cut off, the dash is found at 1 and the slash at 4, which
  // leaves 0 and 99 to compare. Both ends are inclusive, and the size after the slash is not
  // looked at, so "*" there passes as well.
  if (!value) return false;
  std::string_view v = trim_space(*value);
  if (v.size() < 6) return false;
  std::string unit(v.substr(0, 6));
  for (char& c : unit)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (unit != "bytes ") return false;
  v = trim_space(v.substr(6));
  auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return false;
  auto first = parse_decimal_u64(trim_space(v.substr(0, dash)));
  auto last = parse_decimal_u64(trim_space(v.substr(dash + 1, slash - dash - 1)));
  return first == r.first && last == r.second;
}

class CollectSink final : public BodySink {
 public:
  std::vector<std::uint8_t> bytes;
  void restart() override { bytes.clear(); }
  Status write(std::span<const std::uint8_t> b) override {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return {};
  }
};

std::atomic<std::int64_t> retry_unit_ms{500};

}  // namespace

void PlainSink::restart() {
  reset();
  // CBC chains each block to the one before it, so a body that starts over needs the decryptor
  // back at its first block too.
  if (decryptor_) decryptor_->reset();
}

Status PlainSink::write(std::span<const std::uint8_t> bytes) {
  if (decryptor_) return decryptor_->update(bytes, [this](auto plain) { return emit(plain); });
  return emit(bytes);
}

Status PlainSink::finish() {
  if (decryptor_) return decryptor_->finish([this](auto plain) { return emit(plain); });
  return {};
}

void set_retry_pause_unit(std::chrono::milliseconds unit) { retry_unit_ms.store(unit.count()); }

SegmentFetcher make_fetcher(std::string_view run_url, const DownloadOptions& options, Progress& progress,
                            SpeedLimiter& limiter, std::stop_token stop) {
  // The fetcher keeps plain pointers to the options, progress and limiter, so these must outlive
  // it. The pause unit is copied here; a later change leaves this fetcher as it is.
  return SegmentFetcher{std::string(run_url), make_agent(run_url, options), &options, &progress, &limiter,
                        std::move(stop), std::chrono::milliseconds(retry_unit_ms.load())};
}

Status fetch_segment_into(const SegmentFetcher& f, std::string_view url, std::optional<ByteRange> range,
                          std::uint64_t cap, BodySink& sink, std::string* final_url) {
  if (!is_http_url(url)) return fail_key("err.bad_url", {address_for_display(url)});
  const DownloadOptions opts = options_for_address(url, f.given_for, *f.options);
  // Retries come on top of the first attempt and are capped at 10: a setting of 0 gives one
  // request, 50 gives eleven.
  const std::uint32_t last_attempt = std::min<std::uint32_t>(f.options->retries, 10);
  Error last = Error::cancelled();
  std::vector<char> piece(READ_PIECE);
  for (std::uint32_t k = 0; k <= last_attempt; ++k) {
    if (f.stop.stop_requested()) return fail(Error::cancelled());
    if (k > 0) {
      // A stop ends the pause: no request follows it, so the server is spared all the same.
      if (!sleep_unless_stopped(f.backoff_unit * (1u << std::min<std::uint32_t>(k, 5)), f.stop))
        return fail(Error::cancelled());
      sink.restart();
    }
    // The connection watches the stop, so a silent server cannot hold it.
    auto response = send_request(f.agent, url, opts, range, f.stop);
    f.progress->requests.fetch_add(1, std::memory_order_relaxed);
    if (!response) {
      // Asking again only gets the same answer after a pause.
      if (cannot_succeed(response.error())) return fail(response.error());
      last = response.error();
      continue;
    }
    const unsigned status = response->status();
    if (status == 429 || status >= 500) {
      last = Error::keyed("err.busy", {std::to_string(status)});
      continue;
    }
    // Other refusals are final. The live recorder recognises this key and skips the segment, so
    // changing it would make one vanished segment end a recording.
    if (status < 200 || status > 299) return fail_key("err.http", {std::to_string(status)});
    if (range) {
      // Anything but the asked bytes must never reach the file. A server that ignores
      // ranges answers the same next time: fail at once. Other bytes may be a passing
      // fault of a cache: ask again.
      if (status != 206) return fail_key("err.bad_range", {range_text(*range), std::to_string(status)});
      auto content_range = response->headers().get("content-range");
      if (!content_range_matches(content_range, *range)) {
        last = Error::keyed("err.bad_range", {range_text(*range), std::string(content_range.value_or("206"))});
        continue;
      }
    }
    std::uint64_t total = 0;
    bool retry = false;
    while (true) {
      if (f.stop.stop_requested()) return fail(Error::cancelled());
      auto n = response->read(piece);
      if (!n) {
        if (n.error() == std::errc::interrupted) continue;
        last = map_io_error(n.error());
        retry = true;
        break;
      }
      if (*n == 0) break;
      // Checked before the write, so bytes past the cap never reach the sink. The total never
      // exceeds the cap, so the subtraction cannot wrap: with a cap of 64 and 60 taken, a piece of
      // 5 fails.
      if (*n > cap - total) return fail_key("err.hls_bad", {"size"});
      total += *n;
      if (auto st = sink.write(std::span(reinterpret_cast<const std::uint8_t*>(piece.data()), *n)); !st) return st;
      f.limiter->throttle(*n, f.stop);
      // Not taken back on a retry: this counts bytes received, not bytes kept.
      f.progress->sampled_bytes.fetch_add(*n, std::memory_order_relaxed);
    }
    if (retry) continue;
    if (final_url) *final_url = response->final_url();
    return {};
  }
  return fail(std::move(last));
}

Result<std::vector<std::uint8_t>> fetch_segment(const SegmentFetcher& f, std::string_view url,
                                                std::optional<ByteRange> range, std::uint64_t cap,
                                                std::string* final_url) {
  CollectSink sink;
  if (auto st = fetch_segment_into(f, url, range, cap, sink, final_url); !st) return fail(st.error());
  return std::move(sink.bytes);
}

}  // namespace kvd::hls
