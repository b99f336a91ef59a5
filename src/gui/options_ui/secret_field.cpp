#include "gui/options_ui/secret_field.h"

#include <imgui.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "gui/dialogs/dialog_frame.h"

namespace kvd::ui {

namespace {

// Plain texts by field and stored text, for the life of the window; never on disk.
// Keyed by the field too, so two fields never share a typed text, and an empty
// stored text needs no entry at all.
std::map<std::pair<std::string, std::string>, std::string>& plain_cache() {
  static std::map<std::pair<std::string, std::string>, std::string> cache;
  return cache;
}

std::set<std::string>& failed_fields() {
  static std::set<std::string> failed;
  return failed;
}

}  // namespace

std::string secret_plain_text(const char* id, const std::string& stored, const store::SecretBox* box) {
  if (stored.empty()) return {};
  auto& cache = plain_cache();
  auto key = std::make_pair(std::string(id), stored);
  if (auto it = cache.find(key); it != cache.end()) return it->second;
  // Without the box (not there yet) nothing is known: nothing is kept either.
  if (!box) return {};
  std::string plain = box->reveal_password(stored);
  cache.emplace(std::move(key), plain);
  return plain;
}

bool secret_field(const char* id, std::string& stored, float width, const store::SecretBox* box) {
  std::string plain = secret_plain_text(id, stored, box);
  const std::string widget = std::string("##") + id;
  // 22 points high: the text line with 4-point margins above and below.
  const float margin_y = std::max(0.0f, (22.0f - ImGui::GetFontSize()) / 2);
  // Until the keyring has given the box, nothing typed could be kept.
  ImGui::BeginDisabled(box == nullptr);
  const bool edited =
      text_field(widget.c_str(), plain, width, nullptr, ImVec2(8, margin_y), ImGuiInputTextFlags_Password);
  ImGui::EndDisabled();
  if (!edited || !box) return false;
  std::string fresh;
  if (!plain.empty()) {
    std::optional<std::string> blob = box ? box->protect(plain) : std::nullopt;
    if (!blob) {
      // Nothing is lost: the old password stays stored, and the page says so.
      failed_fields().insert(id);
      return false;
    }
    fresh = store::base64_encode(*blob);
  }
  failed_fields().erase(id);
  stored = std::move(fresh);
  if (!stored.empty()) plain_cache()[{std::string(id), stored}] = std::move(plain);
  return true;
}

bool secret_field_failed(const char* id) { return failed_fields().contains(id); }

}  // namespace kvd::ui
