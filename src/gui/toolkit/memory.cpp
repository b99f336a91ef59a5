#include "gui/toolkit/memory.h"

#include <bit>
#include <cstdint>

namespace kvd {

// The double's bits live in the storage's pointer slot.
std::optional<double> stored_time(ImGuiID id) {
  void* p = ImGui::GetStateStorage()->GetVoidPtr(id);
  if (!p) return std::nullopt;
  return std::bit_cast<double>(reinterpret_cast<std::uintptr_t>(p));
}

void store_time(ImGuiID id, double t) {
  ImGui::GetStateStorage()->SetVoidPtr(id, reinterpret_cast<void*>(std::bit_cast<std::uintptr_t>(t)));
}

}  // namespace kvd
