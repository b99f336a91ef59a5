#pragma once
// Apart from the window's code: Xlib's macros (None, Bool, Status) would clash there.

namespace kvd {

// The X window that owns the clipboard now, asked on GLFW's own connection (the X
// server answers, not the owner); 0 for none or without an X display.
unsigned long x11_clipboard_owner();

}  // namespace kvd
