#pragma once
// Which parts of the window a frame changes. A software renderer spends most of a
// busy window's time filling pixels: a download's bar, texts and speed change a
// few small areas per frame, and only those need filling again.
#include <imgui.h>

#include <vector>

namespace kvd {

// Rectangles in display coordinates (x0, y0, x1, y1).
using Area = ImVec4;

class DrawHistory {
 public:
  // The areas whose pixels may differ between the frame kept last and `data`
  // (none: the same picture), and keeps `data` as the last. Everything after
  // forget() or when the lists do not line up.
  std::vector<Area> changed_areas(const ImDrawData& data);
  void forget() { lists_.clear(), known_ = false; }

 private:
  struct Command {
    ImVec4 clip;
    ImTextureID texture;
    unsigned int vtx_offset, idx_offset, count;
    bool callback;
  };
  struct List {
    std::vector<ImDrawVert> vtx;
    std::vector<ImDrawIdx> idx;
    std::vector<Command> cmds;
  };
  std::vector<List> lists_;
  bool known_ = false;
};

}  // namespace kvd
