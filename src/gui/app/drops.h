#pragma once
// What is dragged onto the main window: the window's drop target fills the queue
// from its own thread, the frame empties it.
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace kvd::app {

struct DroppedText {
  std::string text;
  friend bool operator==(const DroppedText&, const DroppedText&) = default;
};
struct DroppedFiles {
  std::vector<std::filesystem::path> paths;  // never empty
  friend bool operator==(const DroppedFiles&, const DroppedFiles&) = default;
};
// A drop whose data was larger than kMaxDroppedBytes: refused, and the window says so.
struct DroppedTooLarge {
  friend bool operator==(const DroppedTooLarge&, const DroppedTooLarge&) = default;
};
using DroppedItem = std::variant<DroppedText, DroppedFiles, DroppedTooLarge>;

// At most this many paths of one drop are looked at.
inline constexpr std::size_t kMaxDroppedFiles = 1000;
// Larger dropped list files are skipped.
inline constexpr std::uintmax_t kMaxDroppedFileBytes = 4 * 1024 * 1024;
// The most a drop's own data may hold (a text, a list of files), as a clipboard read.
inline constexpr std::size_t kMaxDroppedBytes = std::size_t{16} << 20;

class DropQueue {
 public:
  explicit DropQueue(std::function<void()> repaint) : repaint_(std::move(repaint)) {}

  // Any thread; each asks for a frame.
  void push(DroppedItem item);
  void set_hovering(bool on);

  bool hovering() const { return hovering_.load(); }
  std::vector<DroppedItem> take();

 private:
  std::function<void()> repaint_;
  std::mutex mutex_;
  std::vector<DroppedItem> items_;
  std::atomic<bool> hovering_{false};
};

// The text that dropped list files stand for: the whole text of each .txt, .lst and
// .csv file and the address of each .url file, each followed by a line feed. Other
// files, folders, unreadable files and files over kMaxDroppedFileBytes add nothing.
std::string dropped_files_text(std::span<const std::filesystem::path> paths);

}  // namespace kvd::app
