#pragma once
// How a control-channel request reaches the user interface thread: an inbox it
// empties once a frame, and for commands that need an answer a channel that
// carries exactly one reply back to the waiting connection.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "ipc/protocol.h"

namespace kvd {

namespace detail {
struct ReplySlot {
  std::mutex m;
  std::condition_variable_any cv;
  std::optional<Reply> reply;
  bool sender_gone = false;
  bool receiver_gone = false;
};
}  // namespace detail

// The user interface's end. Dropping it unanswered ends the wait at once.
class ReplySender {
 public:
  explicit ReplySender(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&& other) noexcept;
  ReplySender(const ReplySender&) = delete;
  ReplySender& operator=(const ReplySender&) = delete;
  ~ReplySender() { release(); }

  // False when nobody waits any more (the connection gave up); the reply is dropped.
  bool send(Reply reply);

 private:
  void release();
  std::shared_ptr<detail::ReplySlot> slot_;
};

// The connection's end.
class ReplyReceiver {
 public:
  explicit ReplyReceiver(std::shared_ptr<detail::ReplySlot> slot) : slot_(std::move(slot)) {}
  ReplyReceiver(ReplyReceiver&&) noexcept = default;
  ReplyReceiver(const ReplyReceiver&) = delete;
  ReplyReceiver& operator=(const ReplyReceiver&) = delete;
  ~ReplyReceiver();

  // The reply, or nothing after `timeout`, when the sender was dropped, or as soon as a
  // stop is requested on `stop`.
  std::optional<Reply> wait_for(std::chrono::milliseconds timeout, std::stop_token stop = {});

 private:
  std::shared_ptr<detail::ReplySlot> slot_;
};

std::pair<ReplySender, ReplyReceiver> make_reply_channel();

struct InboxItem {
  Request request;
  std::optional<ReplySender> reply;  // only for the commands that wait for an answer
};

class IpcInbox {
 public:
  void push(InboxItem item);
  // Everything waiting, in arrival order.
  std::vector<InboxItem> take_all();

 private:
  std::mutex m_;
  std::vector<InboxItem> items_;
};

// What the server holds of the user interface: the inbox and a way to wake the
// window so the item is handled on the next frame.
struct InboxHandle {
  std::mutex m;
  std::shared_ptr<IpcInbox> inbox = std::make_shared<IpcInbox>();
  std::function<void()> repaint;
};
using SharedInbox = std::shared_ptr<InboxHandle>;

void post_to_ui(const SharedInbox& handle, Request request, std::optional<ReplySender> reply);

}  // namespace kvd
