#include "gui/toolkit/cursors.h"

namespace kvd {
namespace {

// Asked and taken on the drawing thread only.
ResizeArrow wished = ResizeArrow::none;

}  // namespace

void want_resize_arrow(ResizeArrow arrow) { wished = arrow; }

ResizeArrow take_resize_arrow() {
  const ResizeArrow out = wished;
  wished = ResizeArrow::none;
  return out;
}

}  // namespace kvd
