// The idle handler, called in-process on a real GLUT window and OpenGL context: the translation
// each turn loads, the trace line it writes, and where the next frame shows the square. Each
// test runs in a process of its own, so the drift starts at 0 in every one.

#include <gtest/gtest.h>

#include "gl_window.h"
#include "picture_checks.h"
#include "scene.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>

using namespace testing_support;

namespace {

// Points standard output at `fd` until destroyed, then puts the old one back.
class StandardOutputTo {
public:
    explicit StandardOutputTo(int fd) : saved_(dup(1))
    {
        std::fflush(stdout);
        dup2(fd, 1);
    }
    ~StandardOutputTo()
    {
        std::fflush(stdout);
        dup2(saved_, 1);
        close(saved_);
    }
    StandardOutputTo(const StandardOutputTo&) = delete;
    StandardOutputTo& operator=(const StandardOutputTo&) = delete;

private:
    int saved_;
};

// The drift after `advances` turns, by the rule: each sum in double, rounded to float.
std::pair<float, float> driftAfter(int advances)
{
    float x = 0.0f;
    float z = 0.0f;
    for (int i = 0; i < advances; ++i) {
        x = static_cast<float>(static_cast<double>(x) + 0.005);
        z = static_cast<float>(static_cast<double>(z) + 0.01);
    }
    return {x, z};
}

// The same with single-precision steps: what a 0.005f literal would give.
std::pair<float, float> floatDriftAfter(int advances)
{
    float x = 0.0f;
    float z = 0.0f;
    for (int i = 0; i < advances; ++i) {
        x += 0.005f;
        z += 0.01f;
    }
    return {x, z};
}

// Runs `turns` idle turns with the trace going nowhere; returns the last turn's translation.
Matrix runIdleTurns(int turns)
{
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    StandardOutputTo nowhere(devNull);
    close(devNull);
    for (int i = 0; i < turns; ++i) {
        onIdle();
    }
    return currentMatrix(GL_MODELVIEW_MATRIX);
}

class Idle : public ::testing::Test {
protected:
    GlWindow window{640, 480};
};

struct TurnCase {
    const char* name;
    int turn;  // the turn whose translation is read: it holds the drift of turn - 1 advances
    std::optional<std::pair<float, float>> known;  // (x, z) as worked out by hand, where given
};
std::ostream& operator<<(std::ostream& out, const TurnCase& c)
{
    return out << "turn " << c.turn;
}

class IdleTurn : public ::testing::TestWithParam<TurnCase> {
protected:
    GlWindow window{640, 480};
};

TEST_P(IdleTurn, LoadsTheTranslationByTheDriftBeforeItsAdvanceBitForBit)
{
    const int turn = GetParam().turn;
    const auto [x, z] = driftAfter(turn - 1);

    const Matrix loaded = runIdleTurns(turn);

    EXPECT_EQ(loaded, translationMatrix(x, 0.0f, z)) << describe(loaded);
    if (const auto known = GetParam().known) {
        EXPECT_EQ(loaded, translationMatrix(known->first, 0.0f, known->second)) << describe(loaded);
    }
}

const TurnCase kTurns[] = {
    {"First", 1, std::make_pair(0.0f, 0.0f)},
    {"Second", 2, std::make_pair(0.0049999999f, 0.0099999998f)},
    {"Sixth", 6, std::nullopt},  // the first whose translation single-precision steps get wrong
    {"After100Advances", 101, std::make_pair(0.49999967f, 0.99999934f)},
    {"After700Advances", 701, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Turns, IdleTurn, ::testing::ValuesIn(kTurns),
                         [](const ::testing::TestParamInfo<TurnCase>& turnCase) {
                             return std::string(turnCase.param.name);
                         });

TEST(DriftRule, SingleStepsFirstDifferAtTheSixthTurn)
{
    // What makes the Sixth case above tell the two ways of summing apart.
    EXPECT_EQ(driftAfter(4), floatDriftAfter(4));
    EXPECT_NE(driftAfter(5), floatDriftAfter(5));
}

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
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    {
        StandardOutputTo pipe(fds[1]);
        for (int turn = 1; turn <= 3; ++turn) {
            onIdle();
            pollfd ready{fds[0], POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 0), 1) << "nothing readable after turn " << turn;
            char buffer[64] = {};
            const ssize_t got = read(fds[0], buffer, sizeof buffer);
            EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(got, 0))),
                      "calling idle function\n")
                << "turn " << turn;
        }
    }
    close(fds[0]);
    close(fds[1]);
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

class FrameAfterIdleTurns : public ::testing::TestWithParam<DriftedFrame> {
protected:
    GlWindow window{GetParam().width, GetParam().height};
};

TEST_P(FrameAfterIdleTurns, ShowsTheSquareWhereTheLastTurnsTranslationPutsIt)
{
    const DriftedFrame& c = GetParam();
    onReshape(c.width, c.height);

    const Matrix translation = runIdleTurns(c.turns);
    onDisplay();

    const auto frame = window.frame();
    ASSERT_TRUE(frame);
    SavePictureOnFailure keep(*frame, "frame");
    if (c.visible) {
        // The square's centre is at eye-space (x, 0, z - 9).
        const double x = static_cast<double>(translation[12]);
        const double z = static_cast<double>(translation[14]);
        EXPECT_TRUE(showsOnlySquareAt(*frame, projectedSquare(c.width, c.height, x, z - 9.0)));
        EXPECT_GT(summarise(*frame).redPixels, 0);
    } else {
        EXPECT_TRUE(isAllWhite(*frame));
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
                         [](const ::testing::TestParamInfo<DriftedFrame>& frameCase) {
                             return std::string(frameCase.param.name);
                         });

TEST_F(Idle, AReshapeAfterIdleTurnsBringsTheSquareBackToTheCentre)
{
    onReshape(640, 480);
    runIdleTurns(50);
    onReshape(640, 480);
    onDisplay();

    const auto frame = window.frame();
    ASSERT_TRUE(frame);
    SavePictureOnFailure keep(*frame, "frame");
    EXPECT_TRUE(showsOnlySquareAt(*frame, projectedSquare(640, 480, 0.0, -9.0)));
}

}  // namespace
