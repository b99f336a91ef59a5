#pragma once
// Pointer shapes ImGui has no names for: one-direction resize arrows, for a
// splitter that can move only one way. A widget asks during the frame; the
// window takes the wish after the frame and shows the arrow (GLFW 3.3 makes it
// from an image), else ImGui's own cursor.
namespace kvd {

enum class ResizeArrow { none, north, south, east, west };

// For this frame; the last wish of the frame counts.
void want_resize_arrow(ResizeArrow arrow);
// The frame's wish, forgotten once taken.
ResizeArrow take_resize_arrow();

}  // namespace kvd
