#include "gui/winsys/sound.h"

#include <canberra.h>

#include <mutex>
#include <string>

namespace kvd::winsys {

struct EventSounds::Impl {
  std::mutex mutex;
  ca_context* context = nullptr;
  bool tried = false;
};

EventSounds::EventSounds() : impl_(std::make_unique<Impl>()) {}

EventSounds::~EventSounds() {
  if (impl_->context) ca_context_destroy(impl_->context);
}

bool EventSounds::play(std::string_view event_id) {
  std::lock_guard lock(impl_->mutex);
  // Connected on first use: a program that never plays a sound opens no audio device.
  if (!impl_->tried) {
    impl_->tried = true;
    if (ca_context_create(&impl_->context) != CA_SUCCESS) impl_->context = nullptr;
  }
  if (!impl_->context) return false;
  const std::string id(event_id);
  return ca_context_play(impl_->context, 0, CA_PROP_EVENT_ID, id.c_str(), CA_PROP_CANBERRA_CACHE_CONTROL, "volatile",
                         nullptr) == CA_SUCCESS;
}

}  // namespace kvd::winsys
