// The real quorvane binary in hostile surroundings: no X server, a server that goes away,
// closed standard descriptors, the window manager closing it, a storm of resizes.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_facts.h"
#include "program_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <random>
#include <thread>
#include <utility>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// Puts the real program into bad surroundings and checks how it ends, or that it keeps drawing.
// The cases without a display run to their end and are judged by exit status and output. The other
// tests start from a first frame already seen, then take away the server, close the window or
// resize it through the fixture's own X connection. Waits for an end are bounded by kStuckAfter,
// so a hang shows up as an empty status.
struct MissingDisplay : NamedCase {
    std::optional<std::string> display;
};

class WithoutAServer : public ::testing::TestWithParam<MissingDisplay> {};

TEST_P(WithoutAServer, SaysSoOnStandardErrorAndExitsWithStatusOne)
{
    ProgramLaunch launch;
    launch.display = GetParam().display;

    const Finished program = runToEnd(launch, kStuckAfter);

    ASSERT_TRUE(program.status) << "still running";
    EXPECT_TRUE(exitedWith(program.status, 1));
    EXPECT_NE(program.err.find("failed to open display"), std::string::npos) << program.err;
    EXPECT_EQ(program.out, "");
}

// The second case relies on no X server having display number 64999 on the machine.
const MissingDisplay kMissingDisplays[] = {
    {{"DisplayUnset"}, std::nullopt},
    {{"DisplayNamingNoServer"}, ":64999"},
};

INSTANTIATE_TEST_SUITE_P(MissingDisplays, WithoutAServer, ::testing::ValuesIn(kMissingDisplays),
                         CaseName());

TEST_F(RunningQuorvane, EndsSoonWhenTheServerGoesAway)
{
    x->close();  // our own connection first, or Xlib would end this test process
    server->stop();

    // Any exit status will do here: only an end within the time limit is asked for.
    const auto status = program->process().waitForExit(kStuckAfter);
    EXPECT_TRUE(status) << "still running after the server went away";
}

struct ClosedDescriptor : NamedCase {
    // Serves as index into the launch's three descriptors and as the name under /proc/PID/fd, so
    // it must be 0, 1 or 2.
    int fd;
};

class StartedWithAClosedDescriptor : public ProgramTest,
                                     public ::testing::WithParamInterface<ClosedDescriptor> {};

TEST_P(StartedWithAClosedDescriptor, KeepsRunningAndDrawingWithDevNullInItsPlace)
{
    ProgramLaunch launch;
    // Pointers in descriptor order, so fd 1 picks launch.out; the write reaches launch itself and
    // so has to come before the move.
    std::optional<Descriptor>* const standard[] = {&launch.in, &launch.out, &launch.err};
    *standard[GetParam().fd] = Descriptor::closed();
    startProgram(std::move(launch));
    // A fatal assertion inside a helper returns from the helper alone, so the test must stop
    // itself here.
    ASSERT_FALSE(HasFatalFailure());

    const SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(program->process().running()) << program->standardError();
    char target[64] = {};
    const std::string link = "/proc/" + std::to_string(program->process().pid()) + "/fd/" +
                             std::to_string(GetParam().fd);
    // readlink adds no terminator; the zeroed buffer and the byte held back supply it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    // A descriptor left closed could be reused by the next open or socket, the X connection
    // included, since the lowest free number is handed out.
    EXPECT_STREQ(target, "/dev/null");
}

const ClosedDescriptor kClosedDescriptors[] = {
    {{"StandardInput"}, 0},
    {{"StandardOutput"}, 1},
    {{"StandardError"}, 2},
};

INSTANTIATE_TEST_SUITE_P(ClosedDescriptors, StartedWithAClosedDescriptor,
                         ::testing::ValuesIn(kClosedDescriptors), CaseName());

TEST_F(RunningQuorvane, EndsCleanlyWhenTheWindowManagerClosesTheWindow)
{
    // A few seconds of running, so that a sanitizer build has something to say if it would.
    std::this_thread::sleep_for(2s);

    closeThroughWindowManager(x->get(), window);

    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after the window was closed";
    EXPECT_TRUE(exitedWith(status, 0));
    EXPECT_EQ(program->standardError(), "");
}

class ResizeStorm : public ProgramTest {};

bool onlyWhiteAndRed(const Image& image)
{
    // Also true of a picture without red, or without pixels, hence the extra width test in the
    // wait below.
    return summarise(image).otherPixels == 0;
}

TEST_F(ResizeStorm, KeepsRunningEndsAtTheLastSizeAndDrawsOnlyWhiteAndRed)
{
    startServer("4096x4096x24");  // room for a 4000 x 4000 window at (10, 10)
    startProgram();
    ASSERT_FALSE(HasFatalFailure());

    std::mt19937 random(20261222);  // NOLINT(cert-msc32-c,cert-msc51-cpp): the same sizes each run
    std::uniform_int_distribution<int> side(1, 4000);
    std::vector<std::pair<int, int>> sizes = {{1, 1}, {4000, 4000}, {1, 4000}, {4000, 1}};
    // Four extreme shapes and 95 random ones make 99; the program's own size then becomes the
    // hundredth, at index 99.
    while (sizes.size() < 99) {
        sizes.emplace_back(side(random), side(random));
    }
    sizes.emplace_back(kWindowWidth, kWindowHeight);  // and back

    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const auto [width, height] = sizes[i];
        XResizeWindow(x->get(), window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        // Xlib buffers requests, so an unflushed resize could sit in this process.
        XFlush(x->get());
        if (i % 10 == 9 || i + 1 == sizes.size()) {
            // Every tenth size is drawn and looked at; those between come in quick succession.
            const auto picture = waitForPicture(
                x->get(), window,
                [](const Image& image) { return image.width > 0 && onlyWhiteAndRed(image); },
                kStuckAfter);
            ASSERT_TRUE(picture);
            const SavePictureOnFailure keep(*picture, "size-" + std::to_string(i));
            // Checked again because a wait that times out still returns the last picture taken.
            ASSERT_TRUE(onlyWhiteAndRed(*picture)) << "at size " << width << "x" << height;
            EXPECT_EQ(picture->width, width);
            EXPECT_EQ(picture->height, height);
        } else if (i % 3 == 0) {
            // Sizes 0, 3, 6, 12 and so on get a pause, so resizes arrive both spaced and back to
            // back.
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(program->process().running()) << "ended at size " << i;
    }

    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(x->get(), window, &attributes), 0);
    EXPECT_EQ(attributes.width, kWindowWidth);
    EXPECT_EQ(attributes.height, kWindowHeight);
    EXPECT_EQ(program->standardError(), "");
}

}  // namespace
