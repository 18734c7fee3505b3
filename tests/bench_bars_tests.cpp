// The benchmark's bars bite: `quorvane-bench --check`, run on a program known to cost more than
// the baseline in Quorvane's place, fails and names the figure that missed its bar, and only
// that one. A bar loosened past what the costlier program adds, or a figure left out of the
// verdict, lets it pass. The programs are bench/baseline.c with work added
// (fixtures/costlier_baseline.c).

#include <gtest/gtest.h>

#include "program_test.h"

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

struct Costlier {
    const char* name;
    const char* program;
    const char* missed;  // the figure named on the table's last line
};

// Named in CTest's list by its name, not its bytes.
void PrintTo(const Costlier& costlier, std::ostream* out)
{
    *out << costlier.name;
}

class BenchBars : public ::testing::TestWithParam<Costlier> {};

TEST_P(BenchBars, FailTheCheckOfAProgramThatCostsMore)
{
    ProgramLaunch launch;
    // One repeat of the counts and one round: a count is the same in every repeat.
    launch.command = {QUORVANE_BENCH, "--check", "--repeats", "1",
                      "--rounds",     "1",       "--measure", GetParam().program};
    const Finished run = runToEnd(launch, 10min);
    EXPECT_TRUE(exitedWith(run.status, 1)) << run.out << run.err;
    const std::string verdict =
        std::string("counted figures that miss their bars: ") + GetParam().missed + "\n";
    EXPECT_NE(run.out.find(verdict), std::string::npos) << "wanted \"" << verdict << "\" in:\n"
                                                        << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Bars, BenchBars,
    ::testing::Values(Costlier{"MoreInstructionsPerTurn", QUORVANE_COSTLIER_TURNS,
                               "instructions per idle turn"},
                      Costlier{"MoreInstructionsAtStart", QUORVANE_COSTLIER_START,
                               "instructions, start-up and ending"}),
    [](const ::testing::TestParamInfo<Costlier>& costlier) { return costlier.param.name; });

// What it cannot measure in Quorvane's place is refused before anything runs, as a wrong
// command line.
TEST(BenchMeasure, RefusesWhatItCannotRun)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--measure"}, "--measure wants a program's path"},
        {{"--measure", "/nonexistent/quorvane"}, "cannot run /nonexistent/quorvane"},
        {{"--measure", "/etc/passwd"}, "cannot run /etc/passwd"},
        {{"--measure", "/"}, "cannot run /: not a plain file"},
    };
    for (const auto& [arguments, said] : cases) {
        ProgramLaunch launch;
        launch.command = {QUORVANE_BENCH, "--check"};
        launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(endedSaying(runToEnd(launch, kStuckAfter), 2, said)) << arguments.back();
    }
}

// A wrong command line is refused before anything runs, naming what is wrong with it.
TEST(BenchOptions, RefusesAWrongCommandLine)
{
    const std::pair<std::vector<std::string>, const char*> cases[] = {
        {{"--rounds"}, "--rounds wants a whole number from 1 to 999999, not ''"},
        {{"--start-ups", "0"}, "--start-ups wants a whole number from 1 to 999999, not '0'"},
        {{"--soak-turns", "1e9"},
         "--soak-turns wants a whole number from 1 to 999999999999, not '1e9'"},
        {{"--repeats=-1"}, "--repeats wants a whole number from 1 to 999999, not '-1'"},
        {{"--measure", ""}, "--measure wants a program's path"},
        {{"--checks"}, "unknown option: --checks"},
        {{"-x"}, "unknown option: -x"},
        // It takes no other argument, not even after "--".
        {{"--rounds", "1", "fast"}, "unknown option: fast"},
        {{"--", "--check"}, "unknown option: --"},
    };
    for (const auto& [arguments, said] : cases) {
        ProgramLaunch launch;
        launch.command = {QUORVANE_BENCH};
        launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(endedSaying(runToEnd(launch, kStuckAfter), 2, said)) << arguments.front();
    }
}

}  // namespace
