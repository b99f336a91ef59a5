/*
 * Carries requests from connection threads to the interface thread and at most one reply back for
 * each. post_to_ui queues an item and asks for a repaint; the interface takes the whole queue and
 * may answer through the item's ReplySender. Both ends of a channel share one slot, whose mutex
 * guards the reply and the two gone flags.
 */
#include "ipc/inbox.h"

namespace kvd {

ReplySender& ReplySender::operator=(ReplySender&& other) noexcept {
  if (this != &other) {
    release();
    slot_ = std::move(other.slot_);
  }
  return *this;
}

bool ReplySender::send(Reply reply) {
  if (!slot_) return false;
  // Taken out for good, so a second send returns false and the destructor finds nothing to
  // release.
  auto slot = std::move(slot_);
  std::lock_guard lock(slot->m);
  slot->sender_gone = true;
  if (slot->receiver_gone) return false;
  slot->reply = std::move(reply);
  slot->cv.notify_all();
  return true;
}

void ReplySender::release() {
  if (!slot_) return;
  auto slot = std::move(slot_);
  std::lock_guard lock(slot->m);
  slot->sender_gone = true;
  slot->cv.notify_all();
}

ReplyReceiver::~ReplyReceiver() {
  if (!slot_) return;
  std::lock_guard lock(slot_->m);
  slot_->receiver_gone = true;
}

std::optional<Reply> ReplyReceiver::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(slot_->m);
  slot_->cv.wait_for(lock, stop, timeout, [&] { return slot_->reply || slot_->sender_gone; });
  if (slot_->reply) return std::move(*slot_->reply);
  return std::nullopt;
}

std::pair<ReplySender, ReplyReceiver> make_reply_channel() {
  auto slot = std::make_shared<detail::ReplySlot>();
  return {ReplySender(slot), ReplyReceiver(slot)};
}

void IpcInbox::push(InboxItem item) {
  std::lock_guard lock(m_);
  items_.push_back(std::move(item));
}

std::vector<InboxItem> IpcInbox::take_all() {
  std::lock_guard lock(m_);
  return std::exchange(items_, {});
}

void post_to_ui(const SharedInbox& handle, Request request, std::optional<ReplySender> reply) {
  // Held through the repaint call, so that callback must not post to the same handle.
  std::lock_guard lock(handle->m);
  handle->inbox->push(InboxItem{std::move(request), std::move(reply)});
  if (handle->repaint) handle->repaint();
}

}  // namespace kvd
