// A real GLUT window with a real OpenGL context on a private X server.

#include "gl_window.h"

#include "scene.h"

#include <gtest/gtest.h>

#include <GL/freeglut.h>  // glutExit, which only freeglut has
#include <GL/glx.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace testing_support {

// Opens a GLUT window on the display that server_ names and reads back its pixels, alongside
// helpers that build, print and compare 4x4 matrices. The constructor leaves the window's OpenGL
// context current, and frame() and currentMatrix() work on whichever context is current when
// called. The matrices are column-major, as OpenGL stores them, so expected values can be compared
// directly with what currentMatrix() reads.
GlWindow::GlWindow(int width, int height)
{
    // Must precede glutInit, which connects to the display named here; the 1 replaces any DISPLAY
    // already set.
    setenv("DISPLAY", server_.displayName().c_str(), 1);
    int argc = 1;
    char name[] = "scene_tests";
    char* argv[] = {name, nullptr};
    glutInit(&argc, argv);
    glutInitWindowSize(width, height);
    glutInitWindowPosition(0, 0);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Quorvane");
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);

    Display* display = glXGetCurrentDisplay();
    const Window window = glXGetCurrentDrawable();
    // The X server maps windows asynchronously, so creation returning does not mean there is
    // anything on screen to capture.
    if (!waitUntil([&] { return picture::isViewable(display, window); },
                   std::chrono::milliseconds(5000))) {
        throw std::runtime_error("the GLUT window did not become viewable");
    }
}

GlWindow::~GlWindow()
{
    // Before the server goes: freeglut would take the lost connection for a fatal error.
    glutExit();
}

std::optional<picture::Image> GlWindow::frame() const
{
    // Waits until the drawing commands issued so far have completed, so the capture cannot run
    // ahead of them.
    glFinish();
    return picture::capture(glXGetCurrentDisplay(), glXGetCurrentDrawable());
}

Matrix currentMatrix(unsigned int which)
{
    Matrix matrix{};
    glGetFloatv(which, matrix.data());
    return matrix;
}

Matrix frustumMatrix(double left, double right, double bottom, double top, double near, double far)
{
    Matrix m{};
    m[0] = static_cast<float>(2.0 * near / (right - left));
    m[5] = static_cast<float>(2.0 * near / (top - bottom));
    m[8] = static_cast<float>((right + left) / (right - left));
    m[9] = static_cast<float>((top + bottom) / (top - bottom));
    // With near 1 and far 3, m[10] is -2 and m[14] is -3: z = -1 gives -1/1 = -1, and z = -3 gives
    // 3/3 = 1.
    m[10] = static_cast<float>(-(far + near) / (far - near));
    m[11] = -1.0f;
    m[14] = static_cast<float>(-2.0 * far * near / (far - near));
    return m;
}

Matrix translationMatrix(float x, float y, float z)
{
    Matrix m = identityMatrix();
    m[12] = x;
    m[13] = y;
    m[14] = z;
    return m;
}

Matrix identityMatrix()
{
    return {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f,
            0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

std::string describe(const Matrix& matrix)
{
    std::ostringstream text;
    text.precision(9);
    for (int row = 0; row < 4; ++row) {
        text << (row == 0 ? "[" : " ");
        for (int column = 0; column < 4; ++column) {
            // Prints by rows from column-major storage: row 0, column 3 is element 12, the x
            // translation.
            text << " " << matrix[static_cast<std::size_t>(column * 4 + row)];
        }
        text << (row == 3 ? " ]" : "\n");
    }
    return text.str();
}

::testing::AssertionResult matricesNear(const Matrix& actual, const Matrix& expected,
                                        double tolerance)
{
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The tolerance is absolute up to magnitude 1 and relative above: 0.001 allows 0.2 around
        // 200.
        const double scale = std::max(1.0, std::abs(static_cast<double>(expected[i])));
        // Negating <= makes a NaN fail, which a plain > would let through.
        if (!(std::abs(static_cast<double>(actual[i] - expected[i])) <= tolerance * scale)) {
            return ::testing::AssertionFailure() << "element " << i << " differs:\n"
                                                 << describe(actual) << "\nexpected\n"
                                                 << describe(expected);
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
