#pragma once
// File-type icons for the download list, by extension: looked up on a worker
// thread (the drawing thread does no file work), turned into textures on the
// drawing thread; the caller's vector icon stands in until then, or for good
// when the desktop has none.
#include <imgui.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "gui/logo/logo.h"
#include "gui/theme/color.h"
#include "gui/toolkit/icon_kind.h"

namespace kvd {

class FileIconCache {
 public:
  using Upload = std::function<ImTextureID(const RgbaImage&)>;
  using Lookup = std::function<std::optional<RgbaImage>(std::string_view extension)>;
  // on_loaded runs on the worker after each lookup (wake the window there).
  FileIconCache(Upload upload, std::function<void()> on_loaded, Lookup lookup = {});
  ~FileIconCache();
  FileIconCache(const FileIconCache&) = delete;
  FileIconCache& operator=(const FileIconCache&) = delete;

  // Drawing thread. Nothing while the lookup runs or when it found no icon.
  std::optional<ImTextureID> texture(std::string_view extension);
  // The extension's icon in the square, or `fallback` painted with a and b.
  void draw(ImDrawList* dl, ImVec2 min, float side, std::string_view extension, IconKind fallback, Color a, Color b);

 private:
  void take_results();

  Upload upload_;
  std::function<void()> on_loaded_;
  Lookup lookup_;
  std::map<std::string, std::optional<ImTextureID>, std::less<>> known_;  // drawing thread only
  std::mutex mutex_;
  std::deque<std::string> wanted_;
  std::map<std::string, std::optional<RgbaImage>> found_;
  std::condition_variable_any wake_;
  std::jthread worker_;
};

}  // namespace kvd
