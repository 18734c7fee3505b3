// The page that shows how the program works, docs/how-it-works.md, held to the current build:
// each table of numbers on it is made again, from the program under apitrace and from the
// handlers in-process, and compared with the committed page's; and quorvane-lesson, which
// writes them, on pages it must refuse.

#include <gtest/gtest.h>

#include "checks.h"
#include "child_process.h"
#include "files.h"
#include "lesson.h"
#include "proc_reads.h"
#include "program_test.h"
#include "scratch_folder.h"
#include "test_files.h"
#include "waiting.h"

#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <ostream>
#include <set>
#include <string>
#include <vector>

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

const std::string kPage = std::string(QUORVANE_SOURCE_DIR) + "/docs/how-it-works.md";

// One check per table: each of `fresh` is on the page, as it is now made.
void expectOnThePage(const std::vector<lesson::Block>& fresh)
{
    const std::vector<lesson::Block> committed = lesson::blocksOf(plumbing::readFile(kPage));
    for (const lesson::Block& block : fresh) {
        const auto onPage =
            std::find_if(committed.begin(), committed.end(),
                         [&](const lesson::Block& b) { return b.name == block.name; });
        ASSERT_NE(onPage, committed.end()) << kPage << " has no table " << block.name;
        EXPECT_EQ(onPage->text, block.text)
            << "the table " << block.name << " on " << kPage
            << " is not what the current build gives: remake the page with scripts/how-it-works";
    }
}

TEST(HowItWorks, TheTracedRunsTablesAreWhatTheCurrentBuildGives)
{
    expectOnThePage(lesson::tracedBlocks(QUORVANE_BINARY));
}

TEST(HowItWorks, TheInProcessTablesAreWhatTheCurrentBuildGives)
{
    expectOnThePage(lesson::inProcessBlocks());
}

// A page quorvane-lesson must refuse, and what it says.
struct BadPage : NamedCase {
    const char* page;
    const char* said;
};

class LessonToolRefuses : public ::testing::TestWithParam<BadPage> {};

TEST_P(LessonToolRefuses, SayingWhyAndLeavingThePageAsItWas)
{
    const plumbing::ScratchFolder folder;
    const std::string path = folder.file("page.md");
    writeFile(path, GetParam().page);
    ProgramLaunch launch;
    launch.command = {QUORVANE_LESSON, path};

    EXPECT_TRUE(endedSaying(runToEnd(launch, 60s), 1, GetParam().said));
    EXPECT_EQ(plumbing::readFile(path), GetParam().page);
    EXPECT_EQ(filesIn(folder.path()), std::set<std::string>{"page.md"});
}

const BadPage kBadPages[] = {
    {{"NoTables"}, "Prose alone.\n", "holds no block of numbers"},
    {{"ATableWithoutItsEnd"},
     "<!-- numbers: first-reshape -->\n```text\n```\n",
     "a block of numbers without its end"},
    {{"ATableNothingMakes"},
     "<!-- numbers: first-reshape -->\n<!-- end of numbers -->\n"
     "<!-- numbers: the-third-display -->\n<!-- end of numbers -->\n",
     "has no block of numbers named"},
};

INSTANTIATE_TEST_SUITE_P(Pages, LessonToolRefuses, ::testing::ValuesIn(kBadPages), CaseName());

TEST(LessonTool, WithoutApitraceSaysWhatToInstallAndLeavesThePage)
{
    const plumbing::ScratchFolder folder;
    const std::string page = folder.file("page.md");
    writeFile(page, plumbing::readFile(kPage));
    ProgramLaunch launch;
    launch.command = {QUORVANE_LESSON, page};
    launch.environment = {{"PATH", folder.path()}};

    EXPECT_TRUE(endedSaying(runToEnd(launch, 60s), 1, "install Debian's package apitrace"));
    EXPECT_EQ(plumbing::readFile(page), plumbing::readFile(kPage));
}

class LessonToolStopped : public ::testing::TestWithParam<EndingSignal> {};

TEST(LessonTool, TakesOnePageAndNoOption)
{
    for (const auto& arguments :
         std::vector<std::vector<std::string>>{{}, {"--help"}, {"a", "b"}}) {
        ProgramLaunch launch;
        launch.command = {QUORVANE_LESSON};
        launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
        EXPECT_TRUE(endedSaying(runToEnd(launch, 60s), 2, "usage: quorvane-lesson PAGE.md"));
    }
}

// Ended by a signal while it runs the program under apitrace on its X server, as Ctrl-C or kill
// would end it, the tool stops all three and removes its files before it dies by the signal.
TEST_P(LessonToolStopped, StopsWhatItStartedAndLeavesNoFileBeforeItEnds)
{
    const plumbing::ScratchFolder folder;
    const std::string temporary = folder.file("tmp");
    ASSERT_EQ(mkdir(temporary.c_str(), 0700), 0);
    const std::string page = folder.file("page.md");
    writeFile(page, plumbing::readFile(kPage));
    ProgramLaunch launch;
    launch.command = {QUORVANE_LESSON, page};
    launch.environment = {{"TMPDIR", temporary}};
    launch.newSession = true;  // what it starts stays in its session, to be found there
    RunningProgram tool(launch);
    const pid_t session = tool.process().pid();
    const struct StopTheRest {
        pid_t session;
        ~StopTheRest()
        {
            plumbing::stopWithGrace([this] { return plumbing::sessionMembers(session); }, 2s);
        }
    } stopTheRest{session};
    // The traced program writes its trace lines into the tool's scratch folder in TMPDIR.
    ASSERT_TRUE(plumbing::waitUntil(
        [&] {
            const auto names = filesIn(temporary);
            return !names.empty() &&
                   !plumbing::readFile(temporary + "/" + *names.begin() + "/trace-lines").empty();
        },
        kStuckAfter))
        << tool.standardError();

    tool.process().signal(GetParam().number);

    EXPECT_TRUE(diedBy(tool.process().waitForExit(kStuckAfter), GetParam().number))
        << tool.standardError();
    EXPECT_EQ(plumbing::sessionMembers(session), std::vector<pid_t>{}) << "still running";
    EXPECT_EQ(filesIn(temporary), std::set<std::string>{});
    EXPECT_EQ(plumbing::readFile(page), plumbing::readFile(kPage));
}

INSTANTIATE_TEST_SUITE_P(BySignal, LessonToolStopped, ::testing::ValuesIn(kEndingSignals),
                         CaseName());

}  // namespace
