#pragma once
// Event sounds of the desktop's sound theme (freedesktop names such as
// "dialog-information"), played through libcanberra without waiting.
#include <memory>
#include <string_view>

namespace kvd::winsys {

class EventSounds {
 public:
  EventSounds();
  ~EventSounds();
  EventSounds(const EventSounds&) = delete;
  EventSounds& operator=(const EventSounds&) = delete;

  // Starts the sound and returns; nothing plays when the theme has no sound of that
  // name or there is no sound output (no fallback beep). False when it did not start.
  bool play(std::string_view event_id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::winsys
