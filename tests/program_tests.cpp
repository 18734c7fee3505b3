// The real quorvane binary on a private X server, seen as a user sees it: its window, its
// pixels, and what it writes.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"
#include "trace_line.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <ostream>
#include <thread>

using namespace fixtures;
using namespace support;
using namespace std::chrono_literals;

namespace {

// How the program is started: its arguments, and whether DISPLAY names the server or the
// server is named only by GLUT's own -display option.
struct StartUp : NamedCase {
    std::vector<std::string> arguments;
    bool displayByOption;
};

const StartUp kStartUps[] = {
    {{"NoArguments"}, {}, false},
    {{"ArgumentsGlutDoesNotTake"}, {"--foo", "bar"}, false},
    {{"GlutsDisplayOption"}, {"-display", "<server>"}, true},
};

class ProgramStartUp : public ProgramTest, public ::testing::WithParamInterface<StartUp> {};

// The window's visual has two colour buffers and a depth buffer, in RGBA.
void expectDoubleBufferedRgbaWithDepth(Display* display, Window window)
{
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    XVisualInfo wanted{};
    wanted.visualid = XVisualIDFromVisual(attributes.visual);
    int count = 0;
    XVisualInfo* visual = XGetVisualInfo(display, VisualIDMask, &wanted, &count);
    ASSERT_NE(visual, nullptr);
    int doubleBuffer = 0;
    int depthBits = 0;
    int rgba = 0;
    glXGetConfig(display, visual, GLX_DOUBLEBUFFER, &doubleBuffer);
    glXGetConfig(display, visual, GLX_DEPTH_SIZE, &depthBits);
    glXGetConfig(display, visual, GLX_RGBA, &rgba);
    XFree(visual);
    EXPECT_EQ(doubleBuffer, True);
    EXPECT_GT(depthBits, 0);
    EXPECT_EQ(rgba, True);
}

TEST_P(ProgramStartUp, ShowsTheWindowAndACentredRedSquareOnWhite)
{
    startServer();
    ProgramLaunch launch;
    for (const std::string& argument : GetParam().arguments) {
        launch.arguments.push_back(argument == "<server>" ? server->displayName() : argument);
    }
    startProgram(launch, GetParam().displayByOption ? ServerNamed::ByOptionOnly
                                                    : ServerNamed::ByDisplayVariable);
    ASSERT_FALSE(HasFatalFailure());
    const SavePictureOnFailure keep(firstFrame, "first-frame");

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x->get(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    int x0 = -1;
    int y0 = -1;
    Window child = 0;
    XTranslateCoordinates(x->get(), window, DefaultRootWindow(x->get()), 0, 0, &x0, &y0, &child);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(y0, 10);
    expectDoubleBufferedRgbaWithDepth(x->get(), window);

    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
    const PixelBox box = summarise(firstFrame).redBox;
    EXPECT_NEAR(box.width(), 2.0 * 480 / 9, 1.0);
    EXPECT_NEAR(box.height(), 2.0 * 480 / 9, 1.0);
    EXPECT_NEAR((box.left + box.right) / 2.0, 320.0, 1.0);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, 240.0, 1.0);
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

INSTANTIATE_TEST_SUITE_P(StartUps, ProgramStartUp, ::testing::ValuesIn(kStartUps), CaseName());

TEST_F(RunningQuorvane, WritesOnlyWholeTraceLinesAndNothingToStandardError)
{
    ASSERT_TRUE(waitForTraceLines(10000));
    closeThroughWindowManager(x->get(), window);
    ASSERT_TRUE(program->process().waitForExit(5s));

    EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    EXPECT_EQ(program->standardError(), "");
}

TEST_F(RunningQuorvane, KeepsTheFirstFrameWhileIdleTurnsRunAndNothingExposesTheWindow)
{
    const std::size_t before = program->standardOutput().size();
    std::this_thread::sleep_for(500ms);

    const auto later = capture(x->get(), window);
    ASSERT_TRUE(later);
    const SavePictureOnFailure keep(*later, "half-a-second-later");
    EXPECT_GT(program->standardOutput().size(), before + 1000 * kTraceLine.size())
        << "the idle turns did not run";
    EXPECT_TRUE(*later == firstFrame) << "the window was redrawn though nothing exposed it";
}

TEST_F(RunningQuorvane, AnExposureAfterManyIdleTurnsShowsOnlyWhite)
{
    // Well past the 601 turns after which the drift has carried the square out on the right.
    ASSERT_TRUE(waitForTraceLines(5000));

    XClearArea(x->get(), window, 0, 0, 0, 0, True);  // whole window, with an Expose event
    XFlush(x->get());

    const auto frame = waitForPicture(
        x->get(), window, [](const Image& image) { return isAllWhite(image).passed; }, 5s);
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "after-exposure");
    EXPECT_TRUE(holds(isAllWhite(*frame)));
    EXPECT_TRUE(program->process().running());
}

}  // namespace
