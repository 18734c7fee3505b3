// The real quorvane binary on a private X server, seen as a user sees it: its window, its
// pixels, and what it writes.

#include <gtest/gtest.h>

#include "picture_checks.h"
#include "running_program.h"
#include "x_server.h"

#include <GL/glx.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <random>
#include <thread>

using namespace process;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// How the program is started: its arguments, and whether DISPLAY names the server or the
// server is named only by GLUT's own -display option.
struct StartUp {
    const char* name;
    std::vector<std::string> arguments;
    bool displayByOption;
};
std::ostream& operator<<(std::ostream& out, const StartUp& startUp)
{
    return out << startUp.name;
}

const StartUp kStartUps[] = {
    {"NoArguments", {}, false},
    {"ArgumentsGlutDoesNotTake", {"--foo", "bar"}, false},
    {"GlutsDisplayOption", {"-display", "<server>"}, true},
};

class ProgramStartUp : public ::testing::TestWithParam<StartUp> {
protected:
    PrivateXServer server;
    XConnection x{server.displayName()};

    RunningProgram start()
    {
        ProgramLaunch launch;
        for (const std::string& argument : GetParam().arguments) {
            launch.arguments.push_back(argument == "<server>" ? server.displayName() : argument);
        }
        if (!GetParam().displayByOption) {
            launch.display = server.displayName();
        }
        return RunningProgram(launch);
    }
};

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
    RunningProgram program = start();
    const auto window = waitForWindow(x.get(), 10s);
    ASSERT_TRUE(window) << "no viewable window \"Quorvane\"; standard error:\n"
                        << program.standardError();

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x.get(), *window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    int x0 = -1;
    int y0 = -1;
    Window child = 0;
    XTranslateCoordinates(x.get(), *window, DefaultRootWindow(x.get()), 0, 0, &x0, &y0, &child);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(y0, 10);
    expectDoubleBufferedRgbaWithDepth(x.get(), *window);

    const auto frame = waitForPicture(x.get(), *window, showsRed, 10s);
    ASSERT_TRUE(frame) << "the window could not be read";
    SavePictureOnFailure keep(*frame, "first-frame");
    ASSERT_TRUE(showsRed(*frame)) << "no frame with red in it";
    EXPECT_TRUE(showsOnlySquareAt(*frame, projectedSquare(640, 480, 0.0, -9.0)));
    const PixelBox box = summarise(*frame).redBox;
    EXPECT_NEAR(box.width(), 2.0 * 480 / 9, 1.0);
    EXPECT_NEAR(box.height(), 2.0 * 480 / 9, 1.0);
    EXPECT_NEAR((box.left + box.right) / 2.0, 320.0, 1.0);
    EXPECT_NEAR((box.top + box.bottom) / 2.0, 240.0, 1.0);
    EXPECT_TRUE(program.process().running()) << program.standardError();
}

std::string startUpName(const ::testing::TestParamInfo<StartUp>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(StartUps, ProgramStartUp, ::testing::ValuesIn(kStartUps), startUpName);

}  // namespace

namespace {

// The program started on a private server, its window found and its first frame seen.
class ProgramOnPrivateServer : public ::testing::Test {
protected:
    void startServer(const std::string& screen = "1280x1024x24")
    {
        server = std::make_unique<PrivateXServer>(screen);
        x = std::make_unique<XConnection>(server->displayName());
    }

    // Starts the program on the server and waits for its first frame.
    void startProgram(ProgramLaunch launch = {})
    {
        if (!server) {
            startServer();
        }
        launch.display = server->displayName();
        program = std::make_unique<RunningProgram>(launch);
        const auto found = waitForWindow(x->get(), 10s);
        ASSERT_TRUE(found) << "no window; standard error:\n" << program->standardError();
        window = *found;
        const auto frame = waitForPicture(x->get(), window, showsRed, 10s);
        ASSERT_TRUE(frame && showsRed(*frame)) << "no first frame";
        firstFrame = *frame;
    }

    // Waits until the program has written at least `lines` trace lines.
    bool waitForTraceLines(std::size_t lines)
    {
        return waitUntil([&] { return program->standardOutput().size() >= lines * kLine.size(); },
                         10s);
    }

    static inline const std::string kLine = "calling idle function\n";
    // Destroyed in the reverse order: the program, then the connection, then the server.
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<RunningProgram> program;
    Window window = 0;
    picture::Image firstFrame;
};

class RunningQuorvane : public ProgramOnPrivateServer {
protected:
    void SetUp() override { startProgram(); }
};
TEST_F(RunningQuorvane, WritesOnlyWholeTraceLinesAndNothingToStandardError)
{
    ASSERT_TRUE(waitForTraceLines(10000));
    // Ended from inside its loop, between two idle turns: a signal could cut the line being
    // written, where it crosses a page of the file, and the test would see a half line.
    closeThroughWindowManager(x->get(), window);
    ASSERT_TRUE(program->process().waitForExit(5s));

    const std::string output = program->standardOutput();
    ASSERT_EQ(output.size() % kLine.size(), 0U) << "a partial line at the end";
    for (std::size_t at = 0; at < output.size(); at += kLine.size()) {
        ASSERT_EQ(output.compare(at, kLine.size(), kLine), 0) << "line " << at / kLine.size();
    }
    EXPECT_EQ(program->standardError(), "");
}

TEST_F(RunningQuorvane, KeepsTheFirstFrameWhileIdleTurnsRunAndNothingExposesTheWindow)
{
    const std::size_t before = program->standardOutput().size();
    std::this_thread::sleep_for(500ms);

    const auto later = picture::capture(x->get(), window);
    ASSERT_TRUE(later);
    SavePictureOnFailure keep(*later, "half-a-second-later");
    EXPECT_GT(program->standardOutput().size(), before + 1000 * kLine.size())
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
        x->get(), window, [](const picture::Image& image) { return bool(isAllWhite(image)); }, 5s);
    ASSERT_TRUE(frame);
    SavePictureOnFailure keep(*frame, "after-exposure");
    EXPECT_TRUE(isAllWhite(*frame));
    EXPECT_TRUE(program->process().running());
}

}  // namespace

// What the program's surroundings can do to it: no server, a server that goes away, closed or
// broken standard descriptors, the window manager closing it, and a storm of resizes.
namespace {

struct MissingDisplay {
    const char* name;
    std::optional<std::string> display;
};
std::ostream& operator<<(std::ostream& out, const MissingDisplay& c)
{
    return out << c.name;
}

class WithoutAServer : public ::testing::TestWithParam<MissingDisplay> {};

TEST_P(WithoutAServer, SaysSoOnStandardErrorAndExitsWithStatusOne)
{
    ProgramLaunch launch;
    launch.display = GetParam().display;
    RunningProgram program(launch);

    const auto status = program.process().waitForExit(5s);
    ASSERT_TRUE(status) << "still running after 5 s";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_NE(program.standardError().find("failed to open display"), std::string::npos)
        << program.standardError();
    EXPECT_EQ(program.standardOutput(), "");
}

const MissingDisplay kMissingDisplays[] = {
    {"DisplayUnset", std::nullopt},
    {"DisplayNamingNoServer", ":64999"},
};

INSTANTIATE_TEST_SUITE_P(MissingDisplays, WithoutAServer, ::testing::ValuesIn(kMissingDisplays),
                         [](const ::testing::TestParamInfo<MissingDisplay>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(RunningQuorvane, EndsSoonWhenTheServerGoesAway)
{
    x->close();  // our own connection first, or Xlib would end this test process
    server->stop();

    const auto status = program->process().waitForExit(2s);
    EXPECT_TRUE(status) << "still running 2 s after the server went away";
}

struct ClosedDescriptor {
    const char* name;
    int fd;
};
std::ostream& operator<<(std::ostream& out, const ClosedDescriptor& c)
{
    return out << c.name;
}

class StartedWithAClosedDescriptor : public ProgramOnPrivateServer,
                                     public ::testing::WithParamInterface<ClosedDescriptor> {};

TEST_P(StartedWithAClosedDescriptor, KeepsRunningAndDrawingWithDevNullInItsPlace)
{
    ProgramLaunch launch;
    const Descriptor closed = Descriptor::closed();
    if (GetParam().fd == 1) {
        launch.out = closed;
    } else if (GetParam().fd == 2) {
        launch.err = closed;
    }
    if (GetParam().fd == 0) {
        launch.in = closed;
    }
    startProgram(launch);
    ASSERT_FALSE(HasFatalFailure());

    SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(showsOnlySquareAt(firstFrame, projectedSquare(640, 480, 0.0, -9.0)));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program->process().running()) << program->standardError();
    char target[64] = {};
    const std::string link = "/proc/" + std::to_string(program->process().pid()) + "/fd/" +
                             std::to_string(GetParam().fd);
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "/dev/null");
}

const ClosedDescriptor kClosedDescriptors[] = {
    {"StandardInput", 0},
    {"StandardOutput", 1},
    {"StandardError", 2},
};

INSTANTIATE_TEST_SUITE_P(ClosedDescriptors, StartedWithAClosedDescriptor,
                         ::testing::ValuesIn(kClosedDescriptors),
                         [](const ::testing::TestParamInfo<ClosedDescriptor>& c) {
                             return std::string(c.param.name);
                         });

class WritingToAPipe : public ProgramOnPrivateServer {};

TEST_F(WritingToAPipe, EndsLikeOtherToolsWhenTheReaderGoesAway)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ProgramLaunch launch;
    launch.out = Descriptor::from(fds[1]);
    startProgram(launch);
    ::close(fds[1]);
    ASSERT_FALSE(HasFatalFailure());

    // Like `quorvane | head -n 1`: read one line, then go away.
    char line[22] = {};
    std::size_t got = 0;
    while (got < sizeof line) {
        const ssize_t n = read(fds[0], line + got, sizeof line - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(std::string(line, sizeof line), kLine);
    ::close(fds[0]);

    const auto status = program->process().waitForExit(2s);
    ASSERT_TRUE(status) << "still running 2 s after the reader went away";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << "status " << *status;
}

TEST_F(RunningQuorvane, EndsCleanlyWhenTheWindowManagerClosesTheWindow)
{
    // A few seconds of running, so that a sanitizer build has something to say if it would.
    std::this_thread::sleep_for(2s);

    closeThroughWindowManager(x->get(), window);

    const auto status = program->process().waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the window was closed";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_EQ(program->standardError(), "");
}

class ResizeStorm : public ProgramOnPrivateServer {};

bool onlyWhiteAndRed(const picture::Image& image)
{
    return summarise(image).otherPixels == 0;
}

TEST_F(ResizeStorm, KeepsRunningEndsAtTheLastSizeAndDrawsOnlyWhiteAndRed)
{
    startServer("4096x4096x24");  // room for a 4000 x 4000 window at (10, 10)
    startProgram();
    ASSERT_FALSE(HasFatalFailure());

    std::mt19937 random(20261222);
    std::uniform_int_distribution<int> side(1, 4000);
    std::vector<std::pair<int, int>> sizes = {{1, 1}, {4000, 4000}, {1, 4000}, {4000, 1}};
    while (sizes.size() < 99) {
        sizes.emplace_back(side(random), side(random));
    }
    sizes.emplace_back(640, 480);  // and back

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [width, height] = sizes[i];
        XResizeWindow(x->get(), window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XFlush(x->get());
        if (i % 10 == 9 || i + 1 == sizes.size()) {
            // Every tenth size is drawn and looked at; those between come in quick succession.
            const auto picture = waitForPicture(
                x->get(), window,
                [](const picture::Image& image) {
                    return image.width > 0 && onlyWhiteAndRed(image);
                },
                10s);
            ASSERT_TRUE(picture);
            SavePictureOnFailure keep(*picture, "size-" + std::to_string(i));
            ASSERT_TRUE(onlyWhiteAndRed(*picture)) << "at size " << width << "x" << height;
            EXPECT_EQ(picture->width, width);
            EXPECT_EQ(picture->height, height);
        } else if (i % 3 == 0) {
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(program->process().running()) << "ended at size " << i;
    }

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x->get(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
    EXPECT_EQ(program->standardError(), "");
}

}  // namespace
