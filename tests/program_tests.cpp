// The real quorvane binary on a private X server, seen as a user sees it: its window, its
// pixels, and what it writes.

#include <gtest/gtest.h>

#include "checks.h"
#include "descriptors.h"
#include "pipe.h"
#include "program_facts.h"
#include "program_test.h"

#include <GL/glx.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <csignal>
#include <ostream>
#include <string>
#include <thread>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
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

    EXPECT_EQ(clientArea(x->get(), window),
              (Rect{kWindowX, kWindowY, kWindowWidth, kWindowHeight}));
    expectDoubleBufferedRgbaWithDepth(x->get(), window);

    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
    const PixelBox box = summarise(firstFrame).redBox;
    EXPECT_NEAR(box.width(), 2.0 * kWindowHeight / 9, 1.0);
    EXPECT_NEAR(box.height(), 2.0 * kWindowHeight / 9, 1.0);
    EXPECT_NEAR((box.left + box.right) / 2.0, kWindowWidth / 2.0, 1.0);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, kWindowHeight / 2.0, 1.0);
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

INSTANTIATE_TEST_SUITE_P(StartUps, ProgramStartUp, ::testing::ValuesIn(kStartUps), CaseName());

TEST_F(RunningQuorvane, WritesOnlyWholeTraceLinesAndNothingToStandardError)
{
    ASSERT_TRUE(waitForTraceLines(10000));
    closeThroughWindowManager(x->get(), window);
    ASSERT_TRUE(program->process().waitForExit(kStuckAfter));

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
        x->get(), window, [](const Image& image) { return isAllWhite(image).passed; }, kStuckAfter);
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "after-exposure");
    EXPECT_TRUE(holds(isAllWhite(*frame)));
    EXPECT_TRUE(program->process().running());
}

// The facts that program_facts.h holds for the tools and the tests, as the real binary shows
// them: its window's title, size and position, its trace line, and the message it gives when
// that line can no longer be written (its reader gone, SIGPIPE ignored). The program keeps its
// own copies; this is what says when the two part.
TEST_F(ProgramTest, ShowsTheFactsTheToolsAndTestsHoldOfIt)
{
    Pipe output;
    ProgramLaunch launch;
    launch.out = Descriptor::from(output.writeEnd());
    launch.ignoredSignals = {SIGPIPE};
    startProgram(launch);
    output.closeWriteEnd();
    ASSERT_FALSE(HasFatalFailure());

    char* title = nullptr;
    ASSERT_NE(XFetchName(x->get(), window, &title), 0) << "the window has no title";
    const std::string shownTitle = title;
    XFree(title);
    EXPECT_EQ(shownTitle, kWindowTitle);
    EXPECT_EQ(clientArea(x->get(), window),
              (Rect{kWindowX, kWindowY, kWindowWidth, kWindowHeight}));

    EXPECT_EQ(readBytes(output.readEnd(), kTraceLine.size(), kStuckAfter), kTraceLine);
    output.closeReadEnd();

    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after the reader went away";
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_EQ(program->standardError(), std::string(kTraceErrorPrefix) + "Broken pipe\n");
}

}  // namespace
