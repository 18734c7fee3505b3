// The reshape and display handlers, called in-process on a real GLUT window and OpenGL context.
// Each test runs in a process of its own, with its own X server.

#include <gtest/gtest.h>

#include "checks.h"
#include "handler_test.h"
#include "scene.h"

#include <cmath>
#include <ostream>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;

namespace {

// Calls onReshape and onDisplay directly, then reads back OpenGL's state and the window's pixels
// to judge them. The fixtures open the window in SetUp, before the test body calls a handler.
// Reshape has to come before the first frame, because it sets the projection and resets the
// model-view matrix, which later frames keep adding to. One group of tests repeats over several
// window shapes; the others use a single window for the ratio, a zero height and the state a frame
// leaves behind.
struct WindowSize {
    const char* name;
    int width;
    int height;
};
// GoogleTest prints a failing test's parameter through this operator and finds it by
// argument-dependent lookup, so it has to stay in WindowSize's own namespace.
std::ostream& operator<<(std::ostream& out, const WindowSize& size)
{
    return out << size.width << "x" << size.height;
}

// Width over height is 4/3, 1, 0.5 and 8, so swapping the two or assuming a landscape window shows
// up.
const WindowSize kWindowSizes[] = {
    {"Default640x480", 640, 480},
    {"Square", 500, 500},
    {"TallerThanWide", 300, 600},
    {"VeryWide", 1200, 150},
};

// Converts before dividing: 300 by 600 gives 0.5, where integer division would give 0. The height
// must not be 0 here.
float ratioOf(int width, int height)
{
    return static_cast<float>(width) / static_cast<float>(height);
}

class SceneAtWindowSize : public HandlerTest, public ::testing::WithParamInterface<WindowSize> {
protected:
    void SetUp() override { openWindow(GetParam().width, GetParam().height); }
};

// Leaves the projection current and both matrices far from what the handler must make of them.
void disturbMatrices()
{
    // OpenGL's matrix calls multiply into the current matrix, so these factors would survive a
    // reshape that did not load the identity first.
    glMatrixMode(GL_MODELVIEW);
    glTranslatef(3.0f, -2.0f, 7.0f);
    glMatrixMode(GL_PROJECTION);
    glScalef(5.0f, 5.0f, 5.0f);
}

TEST_P(SceneAtWindowSize, ReshapeSetsViewportAndFrustumAndLeavesIdentityModelViewCurrent)
{
    const auto [name, width, height] = GetParam();
    disturbMatrices();

    onReshape(width, height);

    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
    EXPECT_EQ(viewport[1], 0);
    EXPECT_EQ(viewport[2], width);
    EXPECT_EQ(viewport[3], height);

    const auto ratio = static_cast<double>(ratioOf(width, height));
    EXPECT_TRUE(matricesNear(currentMatrix(GL_PROJECTION_MATRIX),
                             frustumMatrix(-ratio, ratio, -1.0, 1.0, 2.0, 100.0)));

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    // A tolerance of 0 demands the exact identity, with no trace of the earlier translation.
    EXPECT_TRUE(matricesNear(currentMatrix(GL_MODELVIEW_MATRIX), identityMatrix(), 0.0));
}

TEST_P(SceneAtWindowSize, FrameAfterReshapeShowsCentredSquareOfTwoNinthsOfTheHeight)
{
    const auto [name, width, height] = GetParam();
    onReshape(width, height);
    // A depth buffer full of 0 would hide the square unless the frame clears it to 1.
    glClearDepth(0.0);
    glClear(GL_DEPTH_BUFFER_BIT);

    onDisplay();

    const auto frame = windowContents();
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "frame");
    // The frame moves the scene to z = -10 and the square lies one unit nearer, at -9. In a window
    // 480 high its side is 2 * 480 / 9, about 106.7 pixels.
    EXPECT_TRUE(holds(showsOnlySquareAt(*frame, projectedSquare(width, height, 0.0, -9.0))));
    const PixelBox box = summarise(*frame).redBox;
    const double side = 2.0 * height / 9.0;
    EXPECT_NEAR(box.height(), side, 1.0);
    EXPECT_NEAR(box.width(), side, 1.0);
    EXPECT_NEAR((box.left + box.right) / 2.0, width / 2.0, 1.0);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, height / 2.0, 1.0);
}

TEST_P(SceneAtWindowSize, SecondFrameWithoutReshapeComposesTheTranslations)
{
    const auto [name, width, height] = GetParam();
    onReshape(width, height);
    onDisplay();

    onDisplay();

    // Two moves of -10 add up to -20, which puts the square at -19: at height 480 its side shrinks
    // to about 50.5 pixels.
    EXPECT_TRUE(
        matricesNear(currentMatrix(GL_MODELVIEW_MATRIX), translationMatrix(0.0f, 0.0f, -20.0f)));
    const auto frame = windowContents();
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "second-frame");
    EXPECT_TRUE(holds(showsOnlySquareAt(*frame, projectedSquare(width, height, 0.0, -19.0))));
    EXPECT_NEAR(summarise(*frame).redBox.height(), 2.0 * height / 19.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P(WindowSizes, SceneAtWindowSize, ::testing::ValuesIn(kWindowSizes),
                         CaseName());

class Scene : public HandlerTest {
protected:
    void SetUp() override { openWindow(); }
};

TEST_F(Scene, RatioOfTheDefaultWindowIsSinglePrecision)
{
    onReshape(640, 480);
    // The frustum's x scale is near / ratio = 2 / 1.3333334f, not 2 / (4/3).
    const Matrix projection = currentMatrix(GL_PROJECTION_MATRIX);
    EXPECT_EQ(projection[0], static_cast<float>(2.0 / static_cast<double>(1.3333334f)));
}

TEST_F(Scene, ZeroHeightKeepsTheProjectionFiniteAndTheViewportAsGiven)
{
    onReshape(640, 0);

    const Matrix projection = currentMatrix(GL_PROJECTION_MATRIX);
    for (const float element : projection) {
        EXPECT_TRUE(std::isfinite(element)) << describe(projection);
    }
    // The expected ratio of 640 is 640 / 1: a height of 0 counts as 1 for the projection, while
    // the viewport keeps the 0.
    EXPECT_TRUE(matricesNear(projection, frustumMatrix(-640.0, 640.0, -1.0, 1.0, 2.0, 100.0)));
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[2], 640);
    EXPECT_EQ(viewport[3], 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Scene, FrameLeavesDepthTestOnWithLessOrEqualAndDepthClearedToOne)
{
    onReshape(640, 480);
    onDisplay();

    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), GL_TRUE);
    GLint depthFunction = 0;
    glGetIntegerv(GL_DEPTH_FUNC, &depthFunction);
    EXPECT_EQ(depthFunction, GL_LEQUAL);
    // Starts at 0 so that a query that wrote nothing could not pass for the expected 1.
    GLdouble clearDepth = 0.0;
    glGetDoublev(GL_DEPTH_CLEAR_VALUE, &clearDepth);
    EXPECT_EQ(clearDepth, 1.0);
    GLint shading = 0;
    glGetIntegerv(GL_SHADE_MODEL, &shading);
    EXPECT_EQ(shading, GL_FLAT);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

}  // namespace
