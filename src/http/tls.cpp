// TLS over any transport: OpenSSL drives the handshake and records through a BIO whose
// reads and writes go to the transport underneath, with our deadlines.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <cerrno>
#include <mutex>

#include "http/connector.h"
#include "http/io.h"

namespace kvd::http {

namespace {

// Empties the calling thread's OpenSSL error queue, oldest entry first. Reading removes the
// entries, so a second call gives an empty string.
std::string openssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out;
}

struct Context {
  std::mutex mu;
  SSL_CTX* ctx = nullptr;
};

// Builds, on first use, the one SSL_CTX that the connections share. It is never freed, so it
// outlives static destructors. The mutex covers the pointer read in handshake and the certificate
// load in trust_extra_ca_file.
Context& context() {
  static Context* c = [] {
    auto* made = new Context;
    made->ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(made->ctx, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(made->ctx);
    SSL_CTX_set_verify(made->ctx, SSL_VERIFY_PEER, nullptr);
    // The ALPN wire format puts a length byte before each name: 8, then the eight bytes of
    // http/1.1, nine in all.
    static const unsigned char alpn[] = {8, 'h', 't', 't', 'p', '/', '1', '.', '1'};
    SSL_CTX_set_alpn_protos(made->ctx, alpn, sizeof alpn);
    return made;
  }();
  return *c;
}

// inet_pton takes no brackets, so an IPv6 host has to arrive bare: ::1 is a literal, while [::1]
// would be taken for a name.
bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

class TlsTransport;

BIO_METHOD* bio_method();

// OpenSSL calls come back into the same object: a public call sets io_deadline_, OpenSSL runs the
// BIO callbacks, and bio_read or bio_write turns the deadline into a timeout for inner_ and leaves
// a failure in io_error_. The BIO holds a raw pointer to the object, so it must stay at one
// address. handshake comes before any reading or writing.
class TlsTransport final : public Transport {
 public:
  explicit TlsTransport(TransportPtr inner) : inner_(std::move(inner)) {}
  ~TlsTransport() override {
    if (ssl_ != nullptr) {
      if (handshake_done_ && !broken_) {
        // The last deadline may be past or far off, so sending close_notify gets its own 100 ms.
        // OpenSSL forbids SSL_shutdown after a fatal error, hence the broken_ test.
        io_deadline_ = deadline_after(std::chrono::milliseconds(100));
        SSL_shutdown(ssl_);
      }
      SSL_free(ssl_);
    }
  }

  Outcome<void> handshake(const std::string& host, Clock::time_point deadline, bool http_alpn = true,
                          SSL_SESSION* resume = nullptr) {
    SSL_CTX* ctx = nullptr;
    {
      std::lock_guard lock(context().mu);
      ctx = context().ctx;
    }
    ssl_ = SSL_new(ctx);
    if (ssl_ == nullptr) return std::unexpected(Failure{FailureKind::Tls, "SSL_new: " + openssl_errors(), 0});
    BIO* bio = BIO_new(bio_method());
    BIO_set_data(bio, this);
    BIO_set_init(bio, 1);
    SSL_set_bio(ssl_, bio, bio);
    if (!http_alpn) SSL_set_alpn_protos(ssl_, nullptr, 0);
    if (resume != nullptr) SSL_set_session(ssl_, resume);
    // An address is matched against the certificate's IP entries and sent without SNI, which
    // admits only DNS names. A name goes into both SNI and the host check; without that check a
    // valid certificate for another host would pass.
    if (is_ip_literal(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl_, host.c_str());
      SSL_set1_host(ssl_, host.c_str());
    }
    io_deadline_ = deadline;
    while (true) {
      ERR_clear_error();
      int rc = SSL_connect(ssl_);
      if (rc == 1) break;
      int err = SSL_get_error(ssl_, rc);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // bio_read_cb turns an expired wait into a retry, which SSL_get_error shows as WANT_READ,
        // so read time-outs arrive in this branch.
        if (io_error_ == std::errc::timed_out || Clock::now() >= deadline) {
          broken_ = true;
          return std::unexpected(Failure{FailureKind::Timeout, "TLS handshake timed out", ETIMEDOUT});
        }
        continue;
      }
      broken_ = true;
      // Asked before io_error_, so that a rejected certificate is named even when sending the
      // alert about it failed as well. The result is still X509_V_OK when the handshake broke
      // before a certificate was judged.
      long verify = SSL_get_verify_result(ssl_);
      if (verify != X509_V_OK) {
        return std::unexpected(Failure{FailureKind::Tls,
                                       std::string(CERT_VERIFY_FAILED) + ": " +
                                           X509_verify_cert_error_string(verify),
                                       0});
      }
      if (io_error_ == IoError::cancelled) {
        return std::unexpected(Failure{FailureKind::Cancelled, "TLS handshake cancelled", 0});
      }
      if (io_error_) {
        if (io_error_.category() == std::system_category()) {
          return std::unexpected(
              Failure{FailureKind::Io, "TLS handshake: " + errno_text(io_error_.value()), io_error_.value()});
        }
        return std::unexpected(Failure{FailureKind::Tls, "TLS handshake: " + io_error_.message(), 0});
      }
      std::string detail = openssl_errors();
      if (detail.empty()) detail = "connection closed during the handshake";
      return std::unexpected(Failure{FailureKind::Tls, detail, 0});
    }
    handshake_done_ = true;
    return {};
  }

  IoResult<std::size_t> read(std::span<char> buf, Duration timeout) override {
    if (broken_) return std::unexpected(broken_error());
    if (ended_) return std::size_t{0};
    io_deadline_ = deadline_after(timeout);
    while (true) {
      io_error_.clear();
      ERR_clear_error();
      std::size_t got = 0;
      if (SSL_read_ex(ssl_, buf.data(), buf.size(), &got) == 1) return got;
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_ZERO_RETURN) {
        ended_ = true;
        return std::size_t{0};
      }
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        // A time-out leaves broken_ unset, so the caller may read again on the same connection.
        if (io_error_ == std::errc::timed_out) return std::unexpected(io_error_);
        if (Clock::now() >= io_deadline_) return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
        continue;
      }
      return std::unexpected(record_failure());
    }
  }

  IoResult<void> write_all(std::span<const char> data, Duration timeout) override {
    if (broken_) return std::unexpected(broken_error());
    io_deadline_ = deadline_after(timeout);
    while (!data.empty()) {
      io_error_.clear();
      ERR_clear_error();
      std::size_t put = 0;
      if (SSL_write_ex(ssl_, data.data(), data.size(), &put) == 1) {
        data = data.subspan(put);
        continue;
      }
      int err = SSL_get_error(ssl_, 0);
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        if (io_error_ == std::errc::timed_out || Clock::now() >= io_deadline_) {
          return std::unexpected(std::error_code(ETIMEDOUT, std::system_category()));
        }
        // OpenSSL wants a repeated write to pass the same bytes; data moves on only after a
        // success.
        continue;
      }
      return std::unexpected(record_failure());
    }
    return {};
  }

  // Records that carry no application data (session tickets) do not count as input.
  IoResult<bool> wait_input(Duration timeout) override {
    if (broken_ || ended_ || SSL_pending(ssl_) > 0) return true;
    auto deadline = deadline_after(timeout);
    while (true) {
      auto left = deadline == Clock::time_point::max() ? Duration::max()
                                                        : std::chrono::duration_cast<Duration>(deadline - Clock::now());
      if (left < Duration::zero()) left = Duration::zero();
      auto ready = inner_->wait_input(left);
      if (!ready || !*ready) return ready;
      io_deadline_ = Clock::now();  // only what has arrived
      io_error_.clear();
      ERR_clear_error();
      char probe;
      std::size_t got = 0;
      // Peeking decrypts but leaves the byte for read. If the input was a ticket or part of a
      // record, OpenSSL asks for more and the loop waits again with the time that is left.
      if (SSL_peek_ex(ssl_, &probe, 1, &got) == 1) return true;
      int err = SSL_get_error(ssl_, 0);
      if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) return true;  // end or error: a read reports it
      if (Clock::now() >= deadline) return false;
    }
  }

  bool has_buffered_input() const override { return SSL_pending(ssl_) > 0 || inner_->has_buffered_input(); }
  bool is_open() const override { return !broken_ && !ended_ && inner_->is_open(); }
  bool is_tls() const override { return true; }
  Interrupter interrupter() override { return inner_->interrupter(); }
  void watch(std::stop_token stop) override { inner_->watch(std::move(stop)); }
  std::string describe() const override { return "tls(" + inner_->describe() + ")"; }

  // BIO callbacks.
  int bio_read(char* out, int len) {
    // time_point::max() must stay Duration::max(), since subtracting the clock would give a finite
    // wait. A deadline already past becomes zero, not a negative timeout.
    auto left = io_deadline_ == Clock::time_point::max()
                    ? Duration::max()
                    : std::chrono::duration_cast<Duration>(io_deadline_ - Clock::now());
    if (left < Duration::zero()) left = Duration::zero();
    auto n = inner_->read(std::span<char>(out, static_cast<std::size_t>(len)), left);
    if (!n) {
      io_error_ = n.error();
      return -1;
    }
    if (*n == 0) eof_seen_ = true;
    return static_cast<int>(*n);
  }
  int bio_write(const char* in, int len) {
    auto left = io_deadline_ == Clock::time_point::max()
                    ? Duration::max()
                    : std::chrono::duration_cast<Duration>(io_deadline_ - Clock::now());
    if (left < Duration::zero()) left = Duration::zero();
    auto r = inner_->write_all(std::span<const char>(in, static_cast<std::size_t>(len)), left);
    if (!r) {
      io_error_ = r.error();
      return -1;
    }
    return len;
  }
  bool last_error_is_timeout() const { return io_error_ == std::errc::timed_out; }
  SSL* ssl() const { return ssl_; }

 private:
  std::error_code broken_error() const { return failure_ ? failure_ : make_error_code(IoError::tls); }

  // A failed record read or write ends the connection for good.
  std::error_code record_failure() {
    broken_ = true;
    if (eof_seen_) {
      // A peer that stops without close_notify may have cut the data short (OpenSSL may
      // also have failed to send its alert about it: that is not the news).
      failure_ = make_error_code(IoError::truncated);
      ERR_clear_error();
    } else if (io_error_) {
      failure_ = io_error_;
    } else {
      unsigned long e = ERR_peek_error();
      if (ERR_GET_REASON(e) == SSL_R_UNEXPECTED_EOF_WHILE_READING || e == 0) {
        failure_ = make_error_code(IoError::truncated);
      } else {
        failure_ = make_error_code(IoError::tls);
      }
      ERR_clear_error();
    }
    return failure_;
  }

  TransportPtr inner_;
  SSL* ssl_ = nullptr;
  Clock::time_point io_deadline_{};
  std::error_code io_error_;
  std::error_code failure_;
  bool handshake_done_ = false;
  bool broken_ = false;
  bool ended_ = false;
  bool eof_seen_ = false;
};

// Sets no retry flag on failure, unlike the read side: part of the bytes may already be out, and a
// repeat would send them twice. A write that runs out of time is therefore final.
int bio_write_cb(BIO* bio, const char* data, int len) {
  BIO_clear_retry_flags(bio);
  return static_cast<TlsTransport*>(BIO_get_data(bio))->bio_write(data, len);
}

int bio_read_cb(BIO* bio, char* data, int len) {
  // A retry flag left from an earlier time-out would make a new fatal error look like WANT_READ.
  BIO_clear_retry_flags(bio);
  auto* t = static_cast<TlsTransport*>(BIO_get_data(bio));
  int n = t->bio_read(data, len);
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  // Running out of time is not fatal to the TLS state: let OpenSSL retry later.
  if (n < 0 && t->last_error_is_timeout()) BIO_set_retry_read(bio);
  return n;
}

// OpenSSL flushes after handshake messages and takes 0 for a failure, so flush reports success;
// bio_write has already passed everything on. The EOF query lets OpenSSL recognise a closed
// stream.
long bio_ctrl_cb(BIO* bio, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH: return 1;
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
    default: return 0;
  }
}

// init stays 0 until handshake has stored the object pointer; OpenSSL refuses reads and writes on
// such a BIO.
int bio_create_cb(BIO* bio) {
  BIO_set_init(bio, 0);
  BIO_set_data(bio, nullptr);
  return 1;
}

int bio_destroy_cb(BIO*) { return 1; }

BIO_METHOD* bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kvd transport");
    BIO_meth_set_write(m, bio_write_cb);
    BIO_meth_set_read(m, bio_read_cb);
    BIO_meth_set_ctrl(m, bio_ctrl_cb);
    BIO_meth_set_create(m, bio_create_cb);
    BIO_meth_set_destroy(m, bio_destroy_cb);
    return m;
  }();
  return method;
}

}  // namespace

Outcome<TransportPtr> tls_connect(TransportPtr inner, const std::string& host, Clock::time_point deadline) {
  auto tls = std::make_unique<TlsTransport>(std::move(inner));
  auto done = tls->handshake(host, deadline);
  if (!done) return std::unexpected(done.error());
  return tls;
}

// Offers no ALPN and may resume: a null session gives a full handshake. Another pointer must
// really be an SSL_SESSION, since void hides the type from the compiler.
Outcome<TransportPtr> tls_connect_plain(TransportPtr inner, const std::string& host, Clock::time_point deadline,
                                        const TlsResume& resume) {
  auto tls = std::make_unique<TlsTransport>(std::move(inner));
  auto done = tls->handshake(host, deadline, false, static_cast<SSL_SESSION*>(resume.session.get()));
  if (!done) return std::unexpected(done.error());
  return tls;
}

std::shared_ptr<void> tls_session(Transport& transport) {
  auto* tls = dynamic_cast<TlsTransport*>(&transport);
  if (tls == nullptr) return {};
  // SSL_get1_session adds a reference, which the deleter below gives back, so the session can
  // outlive the connection.
  SSL_SESSION* session = SSL_get1_session(tls->ssl());
  if (session == nullptr) return {};
  return std::shared_ptr<void>(session, [](void* s) { SSL_SESSION_free(static_cast<SSL_SESSION*>(s)); });
}

// Adds to the default roots in the shared context, so the file's certificates count for the whole
// process, not for one connection.
bool trust_extra_ca_file(const std::string& path) {
  std::lock_guard lock(context().mu);
  X509_STORE* store = SSL_CTX_get_cert_store(context().ctx);
  return X509_STORE_load_file(store, path.c_str()) == 1;
}

}  // namespace kvd::http
