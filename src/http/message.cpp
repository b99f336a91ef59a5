// The only place that sees Beast: request heads are written by its serializer and
// responses read by its parser, fed from our transports.
#include "http/message.h"

#include <boost/beast/core/error.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/write.hpp>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <sstream>

#include "http/io.h"

namespace kvd::http {

namespace bh = boost::beast::http;

std::string format_request_head(std::string_view method, const Url& url, const std::vector<HeaderField>& headers,
                                std::optional<std::size_t> content_length) {
  bh::request<bh::empty_body> req;
  req.method_string(method);
  req.target(url.target);
  req.version(11);
  // insert keeps repeated names as separate fields, where set would drop the earlier ones.
  for (const auto& [name, value] : headers) req.insert(name, value);
  // set replaces a Content-Length that came in through headers, so the head never carries two.
  if (content_length) req.set(bh::field::content_length, std::to_string(*content_length));
  std::ostringstream out;
  out << req.base();
  return std::move(out).str();
}

namespace {

Failure read_failure(const std::error_code& ec, bool head_deadline_passed) {
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    // ETIMEDOUT also arises when one read exceeds read_timeout with head time to spare. That case
    // stays an Io failure with its errno; only a passed head deadline becomes Timeout.
    if (ec.value() == ETIMEDOUT && head_deadline_passed) {
      return Failure{FailureKind::Timeout, "no response head in time", 0};
    }
    return Failure{FailureKind::Io, "reading the response: " + errno_text(ec.value()), ec.value()};
  }
  if (ec == IoError::tls) return Failure{FailureKind::Tls, ec.message(), 0};
  if (ec == IoError::cancelled) return Failure{FailureKind::Cancelled, ec.message(), 0};
  return Failure{FailureKind::Io, ec.message(), 0};
}

// Cleared before the connection goes back to the pool, so a late interrupt of a finished
// response cannot cut a connection that another request uses by then.
struct InterruptSlot {
  // Held while fn runs, so clear() waits for an interrupt in progress, and none can reach the
  // connection after it returns.
  std::mutex mu;
  Interrupter fn;
  void fire() {
    std::lock_guard lock(mu);
    if (fn) fn();
  }
  void clear() {
    std::lock_guard lock(mu);
    fn = nullptr;
  }
};

}  // namespace

struct Exchange::Impl {
  TransportPtr transport;
  std::string key;
  // Weak, so an unfinished response does not keep the pool alive; if the pool is gone, the
  // connection is closed instead of kept.
  std::weak_ptr<Pool> pool;
  Duration read_timeout;
  std::size_t max_head;
  std::shared_ptr<InterruptSlot> interrupt = std::make_shared<InterruptSlot>();
  std::optional<bh::response_parser<bh::buffer_body>> parser;
  std::unique_ptr<char[]> in = std::make_unique_for_overwrite<char[]>(BUFFER_SIZE);
  std::size_t in_pos = 0;  // bytes read but not yet parsed: [in_pos, in_end)
  std::size_t in_end = 0;
  bool any = false;
  bool done = false;
  std::error_code broken;
  // Bytes still due of a body framed by Content-Length alone; such a body is
  // read past the parser, straight into the caller's buffer.
  std::optional<std::uint64_t> body_left;

  std::size_t available() const { return in_end - in_pos; }
  const char* unread() const { return in.get() + in_pos; }

  // One fixed buffer, not zero-filled per read: a head must fit in it whole.
  IoResult<std::size_t> fill(Duration timeout) {
    if (in_pos == in_end) {
      in_pos = in_end = 0;
    } else if (in_end == BUFFER_SIZE) {
      // Unread bytes fill the whole buffer, so moving them would gain no room. Otherwise they
      // slide to the front: with in_pos at 100, 100 bytes become free at the end.
      if (in_pos == 0) return std::unexpected(make_error_code(IoError::head_too_large));
      std::memmove(in.get(), in.get() + in_pos, available());
      in_end -= in_pos;
      in_pos = 0;
    }
    auto n = transport->read(std::span<char>(in.get() + in_end, BUFFER_SIZE - in_end), timeout);
    if (n) {
      in_end += *n;
      if (*n > 0) any = true;
    }
    return n;
  }

  void new_parser() {
    parser.emplace();
    parser->header_limit(static_cast<std::uint32_t>(max_head));
    // Lifts Beast's default cap on body size; the body goes to the caller in pieces and is not
    // collected here.
    parser->body_limit(boost::none);
  }

  void finish() {
    done = true;
    // Leftover bytes would be taken for the start of the next response, and a body that ends with
    // the connection leaves nothing to reuse, so either rules out pooling.
    bool reusable = transport && parser->keep_alive() && !parser->need_eof() && available() == 0 &&
                    transport->is_open();
    interrupt->clear();
    if (auto p = pool.lock(); p && reusable) {
      p->give(key, std::move(transport));
    }
    transport.reset();
  }
};

Exchange::Exchange(TransportPtr transport, std::string pool_key, std::weak_ptr<Pool> pool, const ClientConfig& config)
    : impl_(std::make_unique<Impl>()) {
  // Must come before the move below, which leaves the parameter null.
  impl_->interrupt->fn = transport->interrupter();
  impl_->transport = std::move(transport);
  impl_->key = std::move(pool_key);
  impl_->pool = std::move(pool);
  impl_->read_timeout = config.read_timeout;
  impl_->max_head = config.max_head;
}

// Defined here because unique_ptr needs the complete Impl to destroy it. A response dropped before
// its end takes its connection with it and does not pool it.
Exchange::~Exchange() = default;

Outcome<ResponseHead> Exchange::read_head(Clock::time_point deadline) {
  Impl& m = *impl_;
  auto step_timeout = [&] {
    // Each wait gets the smaller of the time left and read_timeout: 3 s left with a read_timeout
    // of 10 s waits 3 s. A passed deadline gives zero, not a negative wait.
    auto left = deadline == Clock::time_point::max() ? Duration::max()
                                                      : std::chrono::duration_cast<Duration>(deadline - Clock::now());
    if (left < Duration::zero()) left = Duration::zero();
    return std::min(left, m.read_timeout);
  };
  auto fail = [&](Failure f) {
    m.transport.reset();
    m.done = true;
    return std::unexpected(std::move(f));
  };
  while (true) {
    // A parser handles one message, so each answer after an interim one needs a new one. Bytes
    // already buffered behind the interim head stay for it.
    m.new_parser();
    if (m.available() == 0) {
      auto ready = m.transport->wait_input(step_timeout());
      if (!ready) return fail(read_failure(ready.error(), Clock::now() >= deadline));
      if (!*ready) {
        return fail(read_failure(std::error_code(ETIMEDOUT, std::system_category()), Clock::now() >= deadline));
      }
    }
    while (!m.parser->is_header_done()) {
      boost::beast::error_code ec;
      if (m.available() > 0) {
        // The parser stops at the end of the head, so body bytes that came along stay in the
        // buffer for read().
        std::size_t used = m.parser->put(boost::asio::const_buffer(m.unread(), m.available()), ec);
        m.in_pos += used;
        if (!ec) continue;
        if (ec == bh::error::header_limit) {
          return fail(Failure{FailureKind::BadResponse, "response head too large", 0});
        }
        if (ec != bh::error::need_more) {
          return fail(Failure{FailureKind::BadResponse, "malformed response head: " + ec.message(), 0});
        }
      }
      auto n = m.fill(step_timeout());
      if (!n) return fail(read_failure(n.error(), Clock::now() >= deadline));
      if (*n == 0) {
        std::string what = m.any ? "connection closed in the response head" : "connection closed before the response";
        return fail(Failure{FailureKind::Io, what, 0});
      }
    }
    unsigned status = m.parser->get().result_int();
    // 101 is passed on as the final answer, since after it the connection no longer carries
    // ordinary HTTP responses.
    if (status >= 100 && status < 200 && status != 101) continue;  // interim answer
    ResponseHead head;
    head.status = static_cast<std::uint16_t>(status);
    std::vector<HeaderField> fields;
    for (const auto& field : m.parser->get()) {
      fields.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    head.headers = Headers(std::move(fields));
    // With no body, as for a 204 or a Content-Length of 0, the connection is released now and the
    // first read() returns 0.
    if (m.parser->is_done()) {
      m.finish();
    } else if (auto left = m.parser->content_length_remaining(); left && !m.parser->chunked()) {
      m.body_left = *left;
    }
    return head;
  }
}

IoResult<std::size_t> Exchange::read(std::span<char> buf) {
  Impl& m = *impl_;
  // A failure sticks: the transport is gone by then, so later reads repeat the same error.
  if (m.broken) return std::unexpected(m.broken);
  if (m.done) return std::size_t{0};
  // Without this, a zero-length read on the transport would return 0 and pass for a closed
  // connection.
  if (buf.empty()) return std::size_t{0};
  auto fail = [&](std::error_code ec) {
    m.broken = ec;
    m.transport.reset();
    return std::unexpected(ec);
  };
  if (m.body_left) {
    // Never asks for more than the body still owes: with 10 bytes due and a 4096-byte buffer, want
    // is 10. The minimum is taken in 64 bits, before narrowing.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), *m.body_left));
    std::size_t got = 0;
    // Bytes that arrived with the head go first and alone: with 100 due and 30 buffered, a large
    // buffer gets 30 now and the other 70 come from the transport.
    if (m.available() > 0) {
      got = std::min(want, m.available());
      std::memcpy(buf.data(), m.unread(), got);
      m.in_pos += got;
    } else {
      auto n = m.transport->read(buf.first(want), m.read_timeout);
      if (!n) return fail(n.error());
      if (*n == 0) return fail(make_error_code(IoError::truncated));
      m.any = true;
      got = *n;
    }
    *m.body_left -= got;
    if (*m.body_left == 0) m.finish();
    return got;
  }
  while (true) {
    if (m.available() > 0) {
      auto& body = m.parser->get().body();
      body.data = buf.data();
      body.size = buf.size();
      body.more = true;
      boost::beast::error_code ec;
      std::size_t used = m.parser->put(boost::asio::const_buffer(m.unread(), m.available()), ec);
      m.in_pos += used;
      // The parser lowers body.size to the space left: 4096 given and 4000 left means 96 bytes
      // were written.
      std::size_t got = buf.size() - body.size;
      body.data = nullptr;
      body.size = 0;
      // need_buffer only says that the caller's buffer is full; the rest is parsed on the next
      // call.
      if (ec == bh::error::need_buffer) ec = {};
      if (ec && ec != bh::error::need_more) return fail(make_error_code(IoError::bad_message));
      if (m.parser->is_done()) {
        m.finish();
        return got;
      }
      if (got > 0) return got;
      if (!ec && used > 0) continue;  // framing only so far
    }
    auto n = m.fill(m.read_timeout);
    if (!n) return fail(n.error());
    if (*n == 0) {
      boost::beast::error_code ec;
      // The parser accepts an end here only if the body was to run until the connection closes;
      // inside a counted or chunked body it is a truncation.
      m.parser->put_eof(ec);
      if (ec) return fail(make_error_code(IoError::truncated));
      m.done = true;  // the body ran to the end of the connection
      m.transport.reset();
      return std::size_t{0};
    }
  }
}

bool Exchange::ready() {
  Impl& m = *impl_;
  if (m.broken || m.done || m.available() > 0) return true;
  if (!m.transport) return true;
  if (m.transport->has_buffered_input()) return true;
  auto r = m.transport->wait_input(Duration::zero());
  // A failed wait counts as ready, because read() would then fail without waiting.
  return !r || *r;
}

bool Exchange::finished() const { return impl_->done; }

bool Exchange::received_any() const { return impl_->any; }

Interrupter Exchange::interrupter() const {
  // Captures the slot and not the Exchange, so the interrupter may be called after the Exchange is
  // destroyed.
  return [slot = impl_->interrupt] { slot->fire(); };
}

}  // namespace kvd::http
