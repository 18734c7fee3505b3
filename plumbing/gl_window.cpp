// A real GLUT window with its OpenGL context current, on a private X server of its own.

#include "gl_window.h"

#include "program_facts.h"
#include "waiting.h"
#include "x_windows.h"

#include <GL/freeglut.h>  // glutExit, which only freeglut has
#include <GL/glx.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace plumbing {

namespace {

// Creates the window on the named display and makes its context current.
Window createWindow(const std::string& displayName, int width, int height)
{
    setenv("DISPLAY", displayName.c_str(), 1);
    int argc = 1;
    char name[] = "quorvane";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(0, 0);
    glutInitDisplayMode(oracle::kDisplayMode);
    glutCreateWindow(std::string(oracle::kWindowTitle).c_str());
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    return glXGetCurrentDrawable();
}

}  // namespace

GlWindow::GlWindow(int width, int height)
    : window_(createWindow(server_.displayName(), width, height)), display_(glXGetCurrentDisplay())
{
    if (!waitUntil([&] { return isViewable(display_, window_); },
                   std::chrono::milliseconds(5000))) {
        throw std::runtime_error("the GLUT window did not become viewable");
    }
}

GlWindow::~GlWindow()
{
    // Before the server goes: freeglut would take the lost connection for a fatal error.
    glutExit();
}

std::optional<oracle::Image> GlWindow::frame() const
{
    glFinish();
    return capture(display_, window_);
}

}  // namespace plumbing
