#pragma once
// What a window manager sends when the user clicks a window's close button.
namespace kvd::test {

// WM_DELETE_WINDOW to the window with this X id; false when the display cannot be opened.
bool send_close_request(unsigned long window);

}  // namespace kvd::test
