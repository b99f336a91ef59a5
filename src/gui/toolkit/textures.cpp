/*
 * Makes a texture on the first request for a name and returns the stored id after that, from one
 * map for the whole process.
 */
#include "gui/toolkit/textures.h"

#include <map>
#include <string>

namespace kvd {
namespace {

struct Textures {
  TextureUploader upload;
  std::map<std::string, ImTextureID, std::less<>> made;
};

Textures& textures() {
  static Textures t;
  return t;
}

}  // namespace

void set_texture_uploader(TextureUploader upload) { textures().upload = std::move(upload); }

std::optional<ImTextureID> named_texture(std::string_view name, const std::function<RgbaImage()>& draw) {
  Textures& t = textures();
  if (auto it = t.made.find(name); it != t.made.end()) return it->second;
  // Nothing is stored here, so a later call can still make the texture once an uploader is set.
  if (!t.upload) return std::nullopt;
  ImTextureID id = t.upload(draw());
  t.made.emplace(std::string(name), id);
  return id;
}

}  // namespace kvd
