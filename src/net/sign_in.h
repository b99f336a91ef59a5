#pragma once
// Integrated sign-in for a 401 from a server or a 407 from a plain HTTP proxy: the
// Negotiate or NTLM exchange as the logged-on user, on the agent's kept-alive connection.
#include <optional>

#include "net/agent.h"

namespace kvd {

// `response` is the answer to the options' GET of `asked`; gives it back unchanged unless a
// sign-in may and can answer it, else the exchange's last answer, or err.win_login
// after four token requests that all met the same status. `stop` goes with every leg.
Result<HttpResponse> answer_sign_in(const HttpAgent& agent, std::string_view asked, const DownloadOptions& options,
                                    std::optional<ByteRange> range, HttpResponse response,
                                    std::stop_token stop);

}  // namespace kvd
