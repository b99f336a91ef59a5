#pragma once
// Values a widget keeps between frames in the current window's storage.
#include <imgui.h>

#include <optional>

namespace kvd {

// A time on the toolkit's clock (ImGui::GetTime()) kept under `id`; none until stored.
std::optional<double> stored_time(ImGuiID id);
void store_time(ImGuiID id, double t);

}  // namespace kvd
