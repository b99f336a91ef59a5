#pragma once
// A byte stream under the HTTP client: a TCP socket, TLS over another transport, or a
// proxy's wrapping of one. Connection steps stack them (see connector.h).
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>

namespace kvd::http {

using Duration = std::chrono::nanoseconds;
using Clock = std::chrono::steady_clock;

template <class T>
using IoResult = std::expected<T, std::error_code>;

// The client writes a request head in one write of at most this many bytes, so a
// step that rewrites heads sees each one whole.
inline constexpr std::size_t BUFFER_SIZE = 128 * 1024;

// Ends a blocked read or write from another thread; harmless once the transport is gone.
using Interrupter = std::function<void()>;

class Transport {
 public:
  virtual ~Transport() = default;

  // Up to buf.size() bytes, waiting at most `timeout` for the first; 0 at an orderly end.
  // Running out of time gives std::errc::timed_out.
  virtual IoResult<std::size_t> read(std::span<char> buf, Duration timeout) = 0;
  // Every byte, or a failure; the whole write gets at most `timeout`.
  virtual IoResult<void> write_all(std::span<const char> data, Duration timeout) = 0;
  // True when a read would not block (data, or the end of the stream); false after `timeout`.
  // The client calls it before it reads each response head.
  virtual IoResult<bool> wait_input(Duration timeout) = 0;
  // Input already decoded and held by this transport, so a read answers at once.
  virtual bool has_buffered_input() const = 0;
  virtual bool is_open() const = 0;
  virtual bool is_tls() const = 0;
  // Callable from any thread while another one reads.
  virtual Interrupter interrupter() = 0;
  // From now on a stop requested on `stop` ends this transport's waits, as its
  // interrupter does but failing with IoError::cancelled; an empty token ends the watch.
  // Only the thread that uses the transport calls it.
  virtual void watch(std::stop_token stop) = 0;
  virtual std::string describe() const = 0;
};

using TransportPtr = std::unique_ptr<Transport>;

// A step that wraps another transport and forwards everything it does not change.
class TransportFilter : public Transport {
 public:
  explicit TransportFilter(TransportPtr inner) : inner_(std::move(inner)) {}
  IoResult<std::size_t> read(std::span<char> buf, Duration timeout) override { return inner_->read(buf, timeout); }
  IoResult<void> write_all(std::span<const char> data, Duration timeout) override {
    return inner_->write_all(data, timeout);
  }
  IoResult<bool> wait_input(Duration timeout) override { return inner_->wait_input(timeout); }
  bool has_buffered_input() const override { return inner_->has_buffered_input(); }
  bool is_open() const override { return inner_->is_open(); }
  bool is_tls() const override { return inner_->is_tls(); }
  Interrupter interrupter() override { return inner_->interrupter(); }
  void watch(std::stop_token stop) override { inner_->watch(std::move(stop)); }
  std::string describe() const override { return inner_->describe(); }

  Transport& inner() { return *inner_; }
  const Transport& inner() const { return *inner_; }

 private:
  TransportPtr inner_;
};

// Failures the client detects itself (as opposed to the system's errno values).
enum class IoError {
  body_too_large = 1,  // more body than the caller's limit
  truncated,           // the peer ended the stream before the message was complete
  bad_message,         // not HTTP/1.1 as we can read it
  head_too_large,      // response head above the client's limit
  tls,                 // TLS layer failure (details in the text of the Failure)
  interrupted,         // ended by an Interrupter
  cancelled,           // a stop was requested on the token the transport watches
};
const std::error_category& io_category();
inline std::error_code make_error_code(IoError e) { return {static_cast<int>(e), io_category()}; }

}  // namespace kvd::http

template <>
struct std::is_error_code_enum<kvd::http::IoError> : std::true_type {};
