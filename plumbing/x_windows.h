// X windows: finding a top-level window by its title, asking it to close, and reading its
// contents as a picture.
#pragma once

#include "picture.h"

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace plumbing {

// The program's top-level window whose WM_NAME is `name`. Without a window manager, a child of
// the root window; while one runs, the window it manages (marked with WM_STATE), a child of the
// root or of a frame of the window manager's, and nothing until the window manager manages it.
std::optional<Window> findTopLevelWindow(Display* display, const std::string& name);

// The window's parent: the root, or a window manager's frame; 0 if the window has gone.
Window parentOf(Display* display, Window window);

// The window's property `name` of 32-bit items (windows, atoms, cardinals), as Xlib hands them
// back: in longs. Empty if it has none.
std::vector<long> longProperty(Display* display, Window window, const char* name);

// Asks the program to close its window, as a window manager does: a WM_DELETE_WINDOW client
// message. GLUT then ends the program, through exit(), so that a tracing tool keeps every call.
void closeThroughWindowManager(Display* display, Window window);

// True once the window is mapped and every ancestor is too: only then can its contents be read.
bool isViewable(Display* display, Window window);

// The window's contents as the X server shows them, or nothing when they cannot be read (the
// window is gone, not viewable, or not wholly on the screen). X errors of this call are
// caught, whatever error handler the caller has.
std::optional<oracle::Image> capture(Display* display, Window window);

}  // namespace plumbing
