#pragma once
// Textures kept under a name for the rest of the run, made the first time they are
// asked for. The window installs the uploader; without one (headless frames) no
// texture is made and callers draw without it. User-interface thread only.
#include <imgui.h>

#include <functional>
#include <optional>
#include <string_view>

#include "gui/logo/logo.h"

namespace kvd {

using TextureUploader = std::function<ImTextureID(const RgbaImage&)>;
void set_texture_uploader(TextureUploader upload);

// The texture named `name`, drawn by `draw` and uploaded the first time.
std::optional<ImTextureID> named_texture(std::string_view name, const std::function<RgbaImage()>& draw);

}  // namespace kvd
