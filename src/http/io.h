#pragma once
// Small helpers shared by the client's own source files.
#include <string>

#include "http/transport.h"

namespace kvd::http {

// now + timeout, saturating (a huge timeout means no deadline).
Clock::time_point deadline_after(Duration timeout);
// Milliseconds left until `deadline` for poll(), rounded up; -1 for no deadline.
int poll_timeout_ms(Clock::time_point deadline);
// "<system text> (os error N)".
std::string errno_text(int e);

}  // namespace kvd::http
