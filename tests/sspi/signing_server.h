#pragma once
// A test server that demands integrated sign-in (401 with WWW-Authenticate, or 407 with
// Proxy-Authenticate as a proxy would), checking tokens with a GSSAPI acceptor per
// connection, as NTLM binds its state to the connection.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "sspi/sspi.h"
#include "support/gss_acceptor.h"
#include "support/test_server.h"

namespace kvd::test {

class SigningServer {
 public:
  // `offer` is the challenge scheme; `granted` answers a completed sign-in.
  SigningServer(std::string offer, int status, Reply granted)
      : offer_(std::move(offer)), status_(status), granted_(std::move(granted)) {
    server.set_handler([this](const RecordedRequest& r) { return answer(r); });
  }
  TestServer server;

  std::string user() {
    std::lock_guard lock(mu_);
    return user_;
  }
  std::string mech() {
    std::lock_guard lock(mu_);
    return mech_;
  }

 private:
  std::string_view ask() const { return status_ == 407 ? "Proxy-Authenticate" : "WWW-Authenticate"; }
  Reply challenge(const std::string& value) const {
    return Reply::with_status(status_, "sign in first").header(std::string(ask()), value);
  }

  Reply answer(const RecordedRequest& r) {
    std::lock_guard lock(mu_);
    auto auth = r.header(status_ == 407 ? "Proxy-Authorization" : "Authorization");
    if (!auth) return challenge(offer_).header(std::string(ask()), "Basic realm=\"test\"");
    auto scheme = auth->substr(0, auth->find(' '));
    if (scheme != "NTLM" && scheme != "Negotiate") return challenge(offer_);
    auto& acceptor = acceptors_[r.connection];
    if (!acceptor) acceptor = std::make_unique<GssAcceptor>(scheme);
    auto token = auth_challenge_token(std::vector<std::string>{*auth}, scheme);
    auto out = token ? acceptor->step(*token) : std::nullopt;
    if (!out) return Reply::with_status(403, "refused");
    if (acceptor->complete()) {
      user_ = acceptor->user();
      mech_ = acceptor->mech();
      return granted_;
    }
    return challenge(scheme + " " + base64_encode(*out));
  }

  std::string offer_;
  int status_;
  Reply granted_;
  std::mutex mu_;
  std::map<std::size_t, std::unique_ptr<GssAcceptor>> acceptors_;
  std::string user_;
  std::string mech_;
};

}  // namespace kvd::test
