#pragma once
// A clipboard owner of the test's own that takes CLIPBOARD and never answers:
// it reads none of its events, so whoever asks it for the text waits in vain.
#include <chrono>
#include <memory>

namespace kvd::test {

class SilentClipboardOwner {
 public:
  // Nothing without a display. The clipboard is its own when this returns.
  static std::unique_ptr<SilentClipboardOwner> take();
  ~SilentClipboardOwner();
  SilentClipboardOwner(const SilentClipboardOwner&) = delete;
  SilentClipboardOwner& operator=(const SilentClipboardOwner&) = delete;

  // True once someone has asked it for the clipboard's text (still unanswered);
  // waits up to `limit` for that.
  bool asked(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  SilentClipboardOwner() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvd::test
