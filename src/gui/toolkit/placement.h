#pragma once
// Where the windows the main window hosts may be: inside it, whatever made it
// smaller (a drag, a window manager's resize or tile, a smaller screen) and
// wherever they were left.
#include <imgui.h>

#include <string_view>

namespace kvd {

// Just before the Begin of the window `name` (as Begin is given it): what this
// Begin would place (the caller's SetNextWindowPos and SetNextWindowSize, else
// where the window was) is kept inside the main viewport. A window larger than
// the viewport is made smaller, down to its least size; one lying partly outside
// is moved in, its title bar first. A window that fits its content keeps its size.
void keep_next_window_inside(std::string_view name);

}  // namespace kvd
