// What the test scaffolding itself promises: a test binary run directly, on more than one test,
// gives no wrong answer but fails every test after the first, saying how to run one.

#include <gtest/gtest.h>

#include "program_test.h"

#include <sys/wait.h>

#include <string>

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// The idle turn's table in one process: alone each case starts from no drift, but run one after
// another the later ones would start from the drift the earlier ones left.
TEST(OneTestPerProcess, FailsEveryTestAfterTheFirstBeforeItRunsSayingHowToRunOne)
{
    ProgramLaunch launch;
    launch.command = {QUORVANE_IDLE_TESTS, "--gtest_filter=Turns/IdleTurn.*"};
    RunningProgram tests(launch);
    const auto status = tests.process().waitForExit(60s);
    ASSERT_TRUE(status) << "idle_tests did not end within 60 s";
    EXPECT_TRUE(exitedWith(status, 1));

    const std::string output = tests.standardOutput();
    const std::size_t started = countOf(output, "[ RUN      ]");
    ASSERT_GE(started, 2U) << output;
    EXPECT_EQ(countOf(output, "[       OK ]"), 1U) << output;
    EXPECT_EQ(countOf(output, "Run one test per process"), started - 1) << output;
    EXPECT_EQ(countOf(output, "Which is:"), 0U) << "a later test ran and compared:\n" << output;
}

}  // namespace
