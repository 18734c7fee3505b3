// The idle handler, called in-process on a real GLUT window and OpenGL context: the translation
// each turn loads, the trace line it writes, and where the next frame shows the square. Each
// test runs in a process of its own, so the drift starts at 0 in every one.

#include <gtest/gtest.h>

#include "checks.h"
#include "handler_test.h"
#include "pipe.h"
#include "program_facts.h"
#include "scene.h"
#include "standard_output.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;

namespace {

// Runs `turns` idle turns with the trace going nowhere; returns the last turn's translation.
Matrix runIdleTurns(int turns)
{
    const StandardOutputTo nowhere("/dev/null");
    for (int i = 0; i < turns; ++i) {
        onIdle();
    }
    return currentMatrix(GL_MODELVIEW_MATRIX);
}

class Idle : public HandlerTest {
protected:
    void SetUp() override { openWindow(); }
};

// The translation one idle turn loads: the drift after all the turns before it. Each advance
// sums in double and rounds to float, so the error of single precision adds up turn by turn.
struct TurnCase {
    const char* name;
    int turn;
    float x;
    float z;
};
std::ostream& operator<<(std::ostream& out, const TurnCase& c)
{
    return out << "turn " << c.turn;
}

class IdleTurn : public Idle, public ::testing::WithParamInterface<TurnCase> {};

TEST_P(IdleTurn, LoadsTheTranslationByTheDriftBeforeItsAdvanceBitForBit)
{
    const TurnCase& c = GetParam();

    const Matrix loaded = runIdleTurns(c.turn);

    EXPECT_EQ(loaded, translationMatrix(c.x, 0.0f, c.z)) << describe(loaded);
}

const TurnCase kTurns[] = {
    {"First", 1, 0.0f, 0.0f},
    {"Second", 2, 0.00499999989f, 0.00999999978f},
    // Single-precision steps (x += 0.005f) would give 0.0249999985f and 0.049999997f here.
    {"Sixth", 6, 0.0250000004f, 0.0500000007f},
    {"After100Advances", 101, 0.499999672f, 0.999999344f},
    {"After700Advances", 701, 3.50003266f, 7.00006533f},
};

INSTANTIATE_TEST_SUITE_P(Turns, IdleTurn, ::testing::ValuesIn(kTurns), CaseName());

TEST_F(Idle, ReplacesTheModelViewMatrixAndLeavesItCurrentWhateverWasBefore)
{
    onReshape(640, 480);
    const Matrix projection = currentMatrix(GL_PROJECTION_MATRIX);
    glTranslatef(4.0f, 5.0f, 6.0f);  // on the model-view matrix, which onReshape left current
    glMatrixMode(GL_PROJECTION);

    runIdleTurns(1);
    const Matrix second = runIdleTurns(1);

    GLint mode = 0;
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(mode, GL_MODELVIEW);
    EXPECT_EQ(second, translationMatrix(0.0049999999f, 0.0f, 0.0099999998f)) << describe(second);
    EXPECT_EQ(currentMatrix(GL_PROJECTION_MATRIX), projection);
}

TEST_F(Idle, WritesOneWholeLinePerTurnReadableTheMomentItReturns)
{
    const Pipe trace(O_NONBLOCK);
    const StandardOutputTo intoThePipe(trace.writeEnd());
    for (int turn = 1; turn <= 3; ++turn) {
        onIdle();
        pollfd ready{trace.readEnd(), POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 0), 1) << "nothing readable after turn " << turn;
        char buffer[64] = {};
        const ssize_t got = read(trace.readEnd(), buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
                  kTraceLine)
            << "turn " << turn;
    }
}

// A frame drawn after some idle turns, in a window of some size: where the square shows.
struct DriftedFrame {
    const char* name;
    int turns;
    int width;
    int height;
    bool visible;
};
std::ostream& operator<<(std::ostream& out, const DriftedFrame& c)
{
    return out << c.turns << " turns, " << c.width << "x" << c.height;
}

class FrameAfterIdleTurns : public HandlerTest, public ::testing::WithParamInterface<DriftedFrame> {
protected:
    void SetUp() override { openWindow(GetParam().width, GetParam().height); }
};

TEST_P(FrameAfterIdleTurns, ShowsTheSquareWhereTheLastTurnsTranslationPutsIt)
{
    const DriftedFrame& c = GetParam();
    onReshape(c.width, c.height);

    const Matrix translation = runIdleTurns(c.turns);
    onDisplay();

    const auto frame = windowContents();
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "frame");
    if (c.visible) {
        // The square's centre is at eye-space (x, 0, z - 9).
        const auto x = static_cast<double>(translation[12]);
        const auto z = static_cast<double>(translation[14]);
        EXPECT_TRUE(
            holds(showsOnlySquareAt(*frame, projectedSquare(c.width, c.height, x, z - 9.0))));
        EXPECT_GT(summarise(*frame).redPixels, 0);
    } else {
        EXPECT_TRUE(holds(isAllWhite(*frame)));
    }
}

const DriftedFrame kDriftedFrames[] = {
    {"OneTurn", 1, 640, 480, true},
    {"HundredTurns", 100, 640, 480, true},
    {"ThreeHundredTurns", 300, 640, 480, true},
    {"SixHundredTurnsAtTheRightEdge", 600, 640, 480, true},
    {"SixHundredAndOneTurnsGoneRight", 601, 640, 480, false},
    {"SevenHundredTurnsInAWideWindow", 700, 1200, 150, true},
    {"SevenHundredAndOneTurnsNearerThanTheNearPlane", 701, 1200, 150, false},
};

INSTANTIATE_TEST_SUITE_P(Frames, FrameAfterIdleTurns, ::testing::ValuesIn(kDriftedFrames),
                         CaseName());

TEST_F(Idle, AReshapeAfterIdleTurnsBringsTheSquareBackToTheCentre)
{
    onReshape(640, 480);
    runIdleTurns(50);
    onReshape(640, 480);
    onDisplay();

    const auto frame = windowContents();
    ASSERT_TRUE(frame);
    const SavePictureOnFailure keep(*frame, "frame");
    EXPECT_TRUE(holds(isFirstFrame(*frame)));
}

}  // namespace
