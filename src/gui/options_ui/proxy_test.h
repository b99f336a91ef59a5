#pragma once
// The proxy test: a connection-trace page fetched through a proxy with a deadline,
// on two one-shot threads, so the window never waits for the network.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "download/options.h"
#include "gui/vpn/server_list.h"

namespace kvd::ui {

// The trace page (a build setting, KVD_PROXY_TRACE_URL); tests point it at loopback.
std::string proxy_trace_url();
void set_proxy_trace_url(std::string url);

inline constexpr std::chrono::seconds kProxyTestDeadline{10};

// The verdict of a trace page that arrived `ms` after the start: its first "ip=" and
// "loc=" lines.
vpn::ProxyTestResult read_trace(std::string_view body, std::uint64_t ms);

// The thread body: the trace page `url` with `options` (built for it, the proxy under test
// in them), the verdict into `state` within the deadline, then a repaint.
void test_proxy(std::string url, DownloadOptions options, std::shared_ptr<vpn::ProxyTestState> state,
                std::function<void()> repaint, std::chrono::milliseconds deadline = kProxyTestDeadline);

}  // namespace kvd::ui
