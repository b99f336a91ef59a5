/*
 * Tests a proxy by fetching a trace page on a detached thread while the calling thread waits for
 * it up to a deadline. The two meet in a Channel that both own, so it lives until the later one
 * lets go. The waiting side turns the body, the error or the silence into a verdict and publishes
 * it in the shared state.
 */
#include "gui/options_ui/proxy_test.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "base/text.h"
#include "net/fetch.h"

namespace kvd::ui {

namespace {

// Guards `trace_url`, which is read out as a copy.
std::mutex trace_mutex;
std::string trace_url = KVD_PROXY_TRACE_URL;

// One message from the fetch to the test; a message sent after the test let go is dropped.
struct Channel {
  std::mutex m;
  std::condition_variable cv;
  bool closed = false;
  std::optional<std::variant<std::string, Error>> message;  // body or failure

  void send(std::variant<std::string, Error> v) {
    std::lock_guard lock(m);
    // The first message stays; a later one never replaces it.
    if (closed || message) return;
    message = std::move(v);
    cv.notify_all();
  }
};

void fetch_trace(std::string url, DownloadOptions options, std::shared_ptr<Channel> channel) {
  auto body = http_get_bytes(url, options);
  if (body)
    channel->send(std::move(body->text));
  else
    channel->send(body.error());
}

// Gives the trimmed rest of the first line starting with `key`. In "a=1\nloc=NL" the first line
// ends at 3, the search resumes at 4 and "loc=" yields "NL".
std::optional<std::string> value_of(std::string_view body, std::string_view key) {
  std::size_t i = 0;
  while (i <= body.size()) {
    std::size_t end = body.find('\n', i);
    if (end == std::string_view::npos) end = body.size();
    std::string_view line = body.substr(i, end - i);
    if (line.starts_with(key)) return std::string(trim_unicode_space(line.substr(key.size())));
    i = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string proxy_trace_url() {
  std::lock_guard lock(trace_mutex);
  return trace_url;
}

void set_proxy_trace_url(std::string url) {
  std::lock_guard lock(trace_mutex);
  trace_url = std::move(url);
}

vpn::ProxyTestResult read_trace(std::string_view body, std::uint64_t ms) {
  std::string ip = value_of(body, "ip=").value_or("");
  // A page without an address counts as a failure even though it arrived; a missing "loc=" only
  // leaves the place blank.
  if (ip.empty()) return {false, 0, "beklenmeyen cevap (vekil sayfayı değiştiriyor olabilir)"};
  return {true, ms, value_of(body, "loc=").value_or("") + " / " + ip};
}

void test_proxy(std::string url, DownloadOptions options, std::shared_ptr<vpn::ProxyTestState> state,
                std::function<void()> repaint, std::chrono::milliseconds deadline) {
  auto channel = std::make_shared<Channel>();
  const auto started = std::chrono::steady_clock::now();
  // The fetch keeps its own network time-outs and may outlive this thread.
  std::thread(fetch_trace, std::move(url), std::move(options), channel).detach();
  const auto due = std::chrono::steady_clock::now() + deadline;

  vpn::ProxyTestResult verdict;
  {
    std::unique_lock lock(channel->m);
    // The predicate covers a message sent before the wait began as well as wake-ups without one.
    channel->cv.wait_until(lock, due, [&] { return channel->message.has_value(); });
    // Set under the same lock, so a fetch that ends later finds the channel closed.
    channel->closed = true;
    if (!channel->message) {
      verdict = {false, 0, "zaman aşımı"};
    } else if (auto* error = std::get_if<Error>(&*channel->message)) {
      verdict = {false, 0, error->fmt()};
    } else {
      auto elapsed = std::chrono::steady_clock::now() - started;
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
      verdict = read_trace(std::get<std::string>(*channel->message), ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    }
  }
  // The repaint under the lock: once the page has taken the verdict, this thread
  // touches nothing of the window's any more.
  std::lock_guard lock(state->mutex);
  // The channel's lock has been released by now, so the two are never held together.
  state->result = std::move(verdict);
  // Runs with the state's mutex held, so the callback must not lock it again.
  if (repaint) repaint();
}

}  // namespace kvd::ui
