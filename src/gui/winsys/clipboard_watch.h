#pragma once
// The desktop's clipboard on an X connection and a thread of our own: its changes
// as the X server reports them (XFixes selection events), each with the text read
// right then, and reads asked for by others. The owner of an X clipboard hands its
// text over only when it answers; one that never answers costs a reader
// kClipboardAnswerLimit, never more, and never the caller's thread more than its own limit.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kvd::winsys {

// How long the owner may take for each answer.
inline constexpr std::chrono::milliseconds kClipboardAnswerLimit{1000};

class ClipboardWatch {
 public:
  // `changed` runs on the watch's thread after each change has been read. Nothing
  // without a display or without the XFixes extension.
  static std::unique_ptr<ClipboardWatch> start(std::function<void()> changed);
  ~ClipboardWatch();
  ClipboardWatch(const ClipboardWatch&) = delete;
  ClipboardWatch& operator=(const ClipboardWatch&) = delete;

  // One more for every new owner of the clipboard (a copy, the same text too) and
  // for an owner that went away, counted once its text has been read; 0 at start.
  // Reading the count costs no system call, so the window may look every frame.
  std::uint32_t sequence() const { return sequence_.load(std::memory_order_acquire); }

  struct Change {
    std::uint32_t sequence = 0;
    // As UTF-8; nothing when the clipboard held no text or its owner did not answer in time.
    std::optional<std::string> text;
  };
  // The last change read, with the text it brought.
  Change last_change() const;

  // The clipboard's text now, from any thread: the last change's when it was read
  // whole and nothing changed since, else read again on the watch's connection.
  // Nothing when that takes longer than `limit`.
  std::optional<std::string> read(std::chrono::milliseconds limit = kClipboardAnswerLimit);

  struct Impl;

 private:
  ClipboardWatch() = default;
  std::atomic<std::uint32_t> sequence_{0};
  std::unique_ptr<Impl> impl_;
};

// One read on a connection of its own, for a caller without a watch (before the
// window exists): nothing without a display, without text, or when the owner does
// not answer within kClipboardAnswerLimit.
std::optional<std::string> read_clipboard_text();

}  // namespace kvd::winsys
