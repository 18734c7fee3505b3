// A real GLUT window with a real OpenGL context on a private X server, for calling the scene's
// handlers in-process and reading back what they leave: matrices, state and pixels.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "picture.h"
#include "x_server.h"

#include <array>
#include <optional>
#include <string>

namespace testing_support {

class GlWindow {
public:
    // The window as the program describes it (double-buffered RGBA with depth, white clear
    // colour), but of the given size, so that handlers can be tried at any window shape.
    GlWindow(int width, int height);
    ~GlWindow();
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;

    // The window's contents as the X server shows them: the front buffer, after a swap.
    std::optional<picture::Image> frame() const;

private:
    PrivateXServer server_;
};

using Matrix = std::array<float, 16>;  // column-major, as OpenGL stores it

Matrix currentMatrix(unsigned int which);  // GL_PROJECTION_MATRIX or GL_MODELVIEW_MATRIX
Matrix frustumMatrix(double left, double right, double bottom, double top, double near, double far);
Matrix translationMatrix(float x, float y, float z);
Matrix identityMatrix();
std::string describe(const Matrix& matrix);

// Every element within `tolerance` of the other's, relative to its size.
::testing::AssertionResult matricesNear(const Matrix& actual, const Matrix& expected,
                                        double tolerance = 1e-6);

}  // namespace testing_support
