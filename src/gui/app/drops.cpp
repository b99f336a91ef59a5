/*
 * Turns what is dropped on the window into text, and the addresses in that text into downloads.
 * The queue is filled from another thread and emptied by handle_dropped_items, which gives each
 * text or file drop a slot in drop_texts_. Text fills its slot at once, files are read on a thread
 * of their own, and the slots are used strictly from the front. One address goes the way of a
 * single download, several open the batch window.
 */
#include "gui/app/drops.h"

#include "base/files.h"
#include "base/text.h"
#include "gui/app/app.h"
#include "gui/grabber/links.h"
#include "gui/i18n/i18n.h"

namespace kvd::app {
namespace {

// After the last dot of the name; none for ".profile" or "..".
std::string lower_extension(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  std::size_t dot = name.rfind('.');
  // A dot at position 0 marks a hidden file, not an extension.
  if (dot == std::string::npos || dot == 0 || name == "..") return {};
  return ascii_lower(std::string_view(name).substr(dot + 1));
}

// The value of the first "url=" line, in any letter case; an empty one ends the
// search too.
std::string shortcut_address(std::string_view text) {
  std::size_t i = 0;
  // Each round moves i past a line feed, or past the end after the last line, so the loop ends for
  // empty text too.
  while (i <= text.size()) {
    std::size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_unicode_space(text.substr(i, end - i));
    i = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || !iequals(trim_unicode_space(line.substr(0, eq)), "url")) continue;
    return std::string(trim_unicode_space(line.substr(eq + 1)));
  }
  return {};
}

}  // namespace

void DropQueue::push(DroppedItem item) {
  {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
  }
  // Called after the lock is released, so a callback that reaches the queue again cannot deadlock.
  if (repaint_) repaint_();
}

void DropQueue::set_hovering(bool on) {
  hovering_.store(on);
  if (repaint_) repaint_();
}

std::vector<DroppedItem> DropQueue::take() {
  std::lock_guard lock(mutex_);
  // The whole list is swapped out under the lock, so the caller works through it without holding
  // up push.
  return std::exchange(items_, {});
}

std::string dropped_files_text(std::span<const std::filesystem::path> paths) {
  std::string out;
  for (const auto& path : paths.first(std::min(paths.size(), kMaxDroppedFiles))) {
    const std::string ext = lower_extension(path);
    if (ext != "txt" && ext != "lst" && ext != "csv" && ext != "url") continue;
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);  // follows links; a folder fails
    if (ec || size > kMaxDroppedFileBytes) continue;
    auto bytes = read_file(path);
    if (!bytes) continue;
    std::string text = utf8_lossy(*bytes);
    out += ext == "url" ? shortcut_address(text) : text;
    out += '\n';
  }
  return out;
}

void App::handle_dropped_items() {
  if (!drop_queue) return;
  for (DroppedItem& item : drop_queue->take()) {
    if (std::holds_alternative<DroppedTooLarge>(item)) {
      toasts.push_back({std::nullopt, tr_with_u64("drop.too_large", kMaxDroppedBytes >> 20), "",
                        clock().frame_seconds(), 6, false});
      continue;
    }
    auto text = std::make_shared<jobs::Slot<std::string>>();
    if (auto* dropped = std::get_if<DroppedText>(&item)) {
      text->put(std::move(dropped->text));
    } else {
      read_dropped_files(std::move(std::get<DroppedFiles>(item).paths), text);
    }
    drop_texts_.push_back(std::move(text));
  }
  // In drop order: a text waits for the files dropped before it.
  while (!drop_texts_.empty()) {
    // An unfilled slot stops the loop, and a later frame goes on from here; the reader's repaint
    // asks for one.
    std::optional<std::string> text = drop_texts_.front()->take();
    if (!text) break;
    drop_texts_.pop_front();
    handle_dropped_text(*text);
  }
}

// Up to a thousand files of 4 MiB each: never in the frame.
void App::read_dropped_files(std::vector<std::filesystem::path> paths, std::shared_ptr<jobs::Slot<std::string>> text) {
  auto live = live_jobs_;
  // Entered before the thread exists, so the job is counted from the start; each path, started or
  // not, leaves exactly once.
  live->enter();
  const bool started = env_.start_thread([paths = std::move(paths), text, live, repaint = repaint_from_thread()] {
    text->put(dropped_files_text(paths));
    repaint();
    live->leave();
  });
  if (!started) {
    live->leave();
    // The slot must be filled even now, or it would block all later drops. The empty text ends in
    // the "nothing found" message.
    text->put("");
  }
}

void App::handle_dropped_text(const std::string& text) {
  std::vector<std::string> urls = grabber::extract_urls(text);
  if (urls.empty()) {
    toasts.push_back({std::nullopt, tr("drop.none"), "", clock().frame_seconds(), 6, false});
  } else if (urls.size() == 1) {
    // An open dialog is not replaced: the address waits in pending_adds until handle_pending_adds
    // finds the dialog closed.
    if (info_dialog) {
      PendingAdd add;
      add.url = std::move(urls.front());
      pending_adds.push_back(std::move(add));
    } else {
      add_url_checking_duplicates(urls.front(), {}, "");
    }
  } else {
    bulk = open_link_list(text);  // replaces whatever the batch window showed
  }
}

}  // namespace kvd::app
