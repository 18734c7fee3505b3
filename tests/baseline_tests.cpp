// bench/baseline.c, the bare C GLUT program that the benchmark measures Quorvane against, beside
// the real quorvane binary: unless it shows the same first frame and writes the same trace line,
// the benchmark's ratios compare unlike things.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"

#include <algorithm>
#include <string>
#include <utility>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// What one program showed and wrote: its first frame, and its standard output and error over a
// thousand idle turns or more, ended through the window manager between two turns.
struct Seen {
    Image firstFrame;
    std::string output;
    std::string errors;
};

class BaselineBesideQuorvane : public ProgramTest {
protected:
    void SetUp() override
    {
        see(QUORVANE_BINARY, quorvane);
        ASSERT_FALSE(HasFatalFailure());
        see(QUORVANE_BASELINE, baseline);
    }

    Seen quorvane;
    Seen baseline;

private:
    // Each on a private server of its own, so that the window found is that program's.
    void see(const std::string& binary, Seen& seen)
    {
        ProgramLaunch launch;
        launch.command = {binary};
        startProgram(launch);
        ASSERT_FALSE(HasFatalFailure()) << binary;
        seen.firstFrame = firstFrame;
        ASSERT_TRUE(waitForTraceLines(1000)) << binary;
        closeThroughWindowManager(x->get(), window);
        ASSERT_TRUE(program->process().waitForExit(kStuckAfter)) << binary << " did not close";
        seen.output = program->standardOutput();
        seen.errors = program->standardError();
        program.reset();
        x.reset();
        server.reset();
    }
};

long differingPixels(const Image& one, const Image& other)
{
    long count = 0;
    for (int y = 0; y < std::min(one.height, other.height); ++y) {
        for (int x = 0; x < std::min(one.width, other.width); ++x) {
            count += one.at(x, y) != other.at(x, y) ? 1 : 0;
        }
    }
    return count;
}

TEST_F(BaselineBesideQuorvane, DrawsTheProgramsFirstFramePixelForPixel)
{
    const SavePictureOnFailure keepBaseline(baseline.firstFrame, "baseline-first-frame");
    const SavePictureOnFailure keepQuorvane(quorvane.firstFrame, "quorvane-first-frame");
    EXPECT_TRUE(holds(isFirstFrame(baseline.firstFrame)));
    ASSERT_EQ(baseline.firstFrame.width, quorvane.firstFrame.width);
    ASSERT_EQ(baseline.firstFrame.height, quorvane.firstFrame.height);
    EXPECT_EQ(differingPixels(baseline.firstFrame, quorvane.firstFrame), 0);
}

TEST_F(BaselineBesideQuorvane, WritesOnlyTheProgramsTraceLine)
{
    // SetUp waited for a thousand lines' worth of output from each, so neither is empty.
    const std::pair<const char*, const Seen*> programs[] = {{"quorvane", &quorvane},
                                                            {"baseline", &baseline}};
    for (const auto& [name, seen] : programs) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(onlyWholeTraceLines(seen->output));
        EXPECT_EQ(seen->errors, "");
    }
}

}  // namespace
