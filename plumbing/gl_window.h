// A real GLUT window with its OpenGL context current, on a private X server of its own: for
// calling the scene's handlers in-process and reading back what they draw.
#pragma once

#include "picture.h"
#include "x_server.h"

#include <optional>

namespace plumbing {

// One per process: GLUT keeps its state in globals, and glutExit in the destructor ends it.
class GlWindow {
public:
    // The window as the program describes it (double-buffered RGBA with depth, white clear
    // colour), but of the given size, so that handlers can be tried at any window shape.
    GlWindow(int width, int height);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // The window's contents as the X server shows them: the front buffer, after a swap.
    std::optional<oracle::Image> frame() const;

private:
    PrivateXServer server_;
    Window window_;
    Display* display_;
};

}  // namespace plumbing
