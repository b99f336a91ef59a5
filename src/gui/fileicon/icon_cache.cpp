/*
 * Looks icons up on a worker thread and turns them into textures on the thread that draws.
 * texture() queues an unknown extension in `wanted_`, the worker puts the image in `found_`, and a
 * later texture() call uploads it into `known_`. The mutex guards the first two; `known_` is left
 * to the calling thread.
 */
#include "gui/fileicon/icon_cache.h"

#include <imgui_internal.h>

#include "gui/fileicon/fileicon.h"
#include "gui/toolkit/icons.h"

namespace kvd {

FileIconCache::FileIconCache(Upload upload, std::function<void()> on_loaded, Lookup lookup)
    : upload_(std::move(upload)), on_loaded_(std::move(on_loaded)), lookup_(std::move(lookup)) {
  if (!lookup_) lookup_ = [](std::string_view ext) { return shell_icon_rgba(ext); };
  worker_ = std::jthread([this](std::stop_token stop) {
    std::unique_lock lock(mutex_);
    while (true) {
      if (!wake_.wait(lock, stop, [this] { return !wanted_.empty(); })) return;
      std::string ext = std::move(wanted_.front());
      wanted_.pop_front();
      // Released during the slow lookup, so drawing does not wait for it.
      lock.unlock();
      auto image = lookup_(ext);
      lock.lock();
      found_[ext] = std::move(image);
      if (on_loaded_) {
        // Released again, so the callback may itself call texture().
        lock.unlock();
        on_loaded_();
        lock.lock();
      }
    }
  });
}

FileIconCache::~FileIconCache() {
  // Names still queued are looked up before the worker ends.
  worker_.request_stop();
  worker_.join();
}

void FileIconCache::take_results() {
  std::map<std::string, std::optional<RgbaImage>> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(found_);
  }
  for (auto& [ext, image] : done) {
    known_[ext] = image ? std::optional<ImTextureID>(upload_(*image)) : std::nullopt;
  }
}

std::optional<ImTextureID> FileIconCache::texture(std::string_view extension) {
  take_results();
  if (auto it = known_.find(extension); it != known_.end()) return it->second;
  // An empty entry marks the extension as requested, so later frames do not queue it again.
  known_.emplace(std::string(extension), std::nullopt);
  {
    std::lock_guard lock(mutex_);
    wanted_.emplace_back(extension);
  }
  wake_.notify_one();
  return std::nullopt;
}

void FileIconCache::draw(ImDrawList* dl, ImVec2 min, float side, std::string_view extension, IconKind fallback,
                         Color a, Color b) {
  if (auto tex = texture(extension)) {
    dl->AddImage(*tex, min, min + ImVec2(side, side));
  } else {
    paint_icon(dl, min, min + ImVec2(side, side), fallback, a, b);
  }
}

}  // namespace kvd
