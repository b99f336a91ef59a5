/*
 * Runs ImGui frames in a context of its own with no renderer behind it, then answers questions
 * from the draw data the last frame left. Mouse and key setters only write io fields, so nothing
 * reacts until the next frame runs. Clicking, dragging and scrolling are sequences of such writes
 * with frames between them. Only frame() makes this driver's context current; the other methods
 * work on whichever context is current.
 */
#include "gui/harness/frames.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "gui/toolkit/fonts.h"

namespace kvd::test {

FrameDriver::FrameDriver(ImVec2 display, bool system_fonts, std::string_view lang) {
  previous_ = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Without an ini file ImGui neither loads nor saves window positions, so one run cannot affect
  // the next.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.DisplaySize = display;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Each key maps to its own number, which lets key() index KeysDown directly with an ImGuiKey.
  for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k;
  if (system_fonts) {
    install_base_fonts(*io.Fonts, lang);
  } else {
    io.Fonts->AddFontDefault();
  }
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Asking for the pixels builds the font atlas, which must be done before the first NewFrame. The
  // pixels themselves are not used.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(1)));
}

// Destroying the current context leaves none current, so the previous one is restored afterwards.
// It is a plain pointer and must still be alive here.
FrameDriver::~FrameDriver() {
  ImGui::DestroyContext(context_);
  ImGui::SetCurrentContext(previous_);
}

void FrameDriver::frame(const Ui& ui) {
  ImGui::SetCurrentContext(context_);
  ImGui::GetIO().DeltaTime = step_;
  ImGui::NewFrame();
  if (!host_window_) {
    if (ui) ui();
    ImGui::Render();
    return;
  }
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  // Behind every other window, as the program's main window is.
  ImGui::Begin("host", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus);
  if (ui) ui();
  ImGui::End();
  ImGui::Render();
}

void FrameDriver::frames(int n, const Ui& ui) {
  for (int i = 0; i < n; ++i) frame(ui);
}

// ImGui knows a window's scroll range only from content already laid out, and applies a new scroll
// position at the window's next Begin. That is why frames run before the first look and after each
// change.
void FrameDriver::frames_at_every_scroll(const Ui& ui, const std::function<void()>& look) {
  frames(4, ui);
  // From the top: a window keeps its scroll from whatever was drawn in it before.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (w->WasActive && w->Scroll.y > 0) ImGui::SetScrollY(w, 0);
  frames(2, ui);
  look();
  // The bound ends the loop even if the content keeps growing as it scrolls.
  for (int step = 0; step < 40; ++step) {
    bool moved = false;
    for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
      if (w->WasActive && w->Scroll.y < w->ScrollMax.y) {
        // A step is 80% of the visible height, so pages overlap: a 500 point view moves by 400.
        // The minimum of 20 keeps very low windows moving, and ScrollMax stops the last step at
        // the end.
        ImGui::SetScrollY(w, std::min(w->ScrollMax.y, w->Scroll.y + std::max(20.0f, w->InnerRect.GetHeight() * 0.8f)));
        moved = true;
      }
    if (!moved) return;
    frames(2, ui);
    look();
  }
}

void FrameDriver::move_mouse(ImVec2 at) { ImGui::GetIO().MousePos = at; }
void FrameDriver::press(int button) { ImGui::GetIO().MouseDown[button] = true; }
void FrameDriver::release(int button) { ImGui::GetIO().MouseDown[button] = false; }

// ImGui finds clicks by comparing the button between frames. A press and release without a frame
// between them would go unseen, and the first frame lets the item become hovered before the press.
void FrameDriver::click(ImVec2 at, const Ui& ui) {
  move_mouse(at);
  frame(ui);
  press();
  frame(ui);
  release();
  frame(ui);
}

void FrameDriver::drag(ImVec2 from, int dx, const Ui& ui, const std::function<void()>& during) {
  move_mouse(from);
  frame(ui);
  press();
  frame(ui);
  // From x = 10 with dx = 3 the frames see 11, 12 and 13. With dx of zero or less it is a press
  // and release in place.
  for (int i = 1; i <= dx; ++i) {
    move_mouse(ImVec2(from.x + static_cast<float>(i), from.y));
    frame(ui);
    if (during) during();
  }
  release();
  frame(ui);
}

void FrameDriver::key(ImGuiKey key, bool down) { ImGui::GetIO().KeysDown[key] = down; }

double FrameDriver::time() const { return ImGui::GetTime(); }

namespace {

// The point is inside when it lies on the same side of all three edges, whichever way the triangle
// winds; a zero means on an edge and counts as inside. For (0,0), (4,0), (0,4) the point (1,1)
// gives 4, 8, 4, while (5,5) gives mixed signs.
bool inside(ImVec2 p, ImVec2 a, ImVec2 b, ImVec2 c) {
  auto cross = [](ImVec2 o, ImVec2 u, ImVec2 v) { return (u.x - o.x) * (v.y - o.y) - (u.y - o.y) * (v.x - o.x); };
  float d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
  bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
  return !(neg && pos);
}

}  // namespace

std::optional<ImU32> FrameDriver::fill_at(ImVec2 at) const {
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return std::nullopt;
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  auto solid = [&](const ImDrawVert& v) { return std::fabs(v.uv.x - white.x) < 1e-6f && std::fabs(v.uv.y - white.y) < 1e-6f; };
  // Draw lists run from back to front, so a later hit replaces an earlier one and the topmost fill
  // remains.
  std::optional<ImU32> hit;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImDrawList* dl = data->CmdLists[l];
    for (const ImDrawCmd& cmd : dl->CmdBuffer) {
      if (at.x < cmd.ClipRect.x || at.y < cmd.ClipRect.y || at.x >= cmd.ClipRect.z || at.y >= cmd.ClipRect.w) continue;
      for (unsigned i = 0; i + 2 < cmd.ElemCount; i += 3) {
        const ImDrawVert& a = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i]];
        const ImDrawVert& b = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 1]];
        const ImDrawVert& c = dl->VtxBuffer[cmd.VtxOffset + dl->IdxBuffer[cmd.IdxOffset + i + 2]];
        if (!solid(a) || !solid(b) || !solid(c)) continue;
        // Anti-aliasing fringes fade to alpha 0 at their outer vertices: only
        // triangles of one colour count as a fill.
        if (a.col != b.col || b.col != c.col) continue;
        if (inside(at, a.pos, b.pos, c.pos)) hit = a.col;
      }
    }
  }
  return hit;
}

// Clipping is not applied, so vertices scrolled out of view count too. Fringe vertices faded to
// alpha 0 have another colour value and stay out of the box.
std::optional<std::pair<ImVec2, ImVec2>> FrameDriver::bounds_of(ImU32 colour) const {
  ImDrawData* data = ImGui::GetDrawData();
  if (!data) return std::nullopt;
  std::optional<std::pair<ImVec2, ImVec2>> box;
  for (int l = 0; l < data->CmdListsCount; ++l) {
    for (const ImDrawVert& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != colour) continue;
      if (!box) box = std::pair{v.pos, v.pos};
      box->first = ImVec2(std::min(box->first.x, v.pos.x), std::min(box->first.y, v.pos.y));
      box->second = ImVec2(std::max(box->second.x, v.pos.x), std::max(box->second.y, v.pos.y));
    }
  }
  return box;
}

}  // namespace kvd::test
