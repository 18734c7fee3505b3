// What the test scaffolding itself promises: a test binary run directly, on more than one test,
// gives no wrong answer but fails every test after the first, saying how to run one; a child
// is stopped even if it ignores SIGTERM; a test's scratch folder is removed once it passed and
// kept where it failed; and a private X server serves one client after another without
// resetting in between.

#include <gtest/gtest.h>

#include "checks.h"
#include "proc_reads.h"
#include "program_test.h"
#include "test_files.h"
#include "waiting.h"
#include "x_server.h"

#include <X11/Xatom.h>
#include <sys/wait.h>

#include <csignal>
#include <filesystem>
#include <set>
#include <string>

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

// The idle turn's table in one process: alone each case starts from no drift, but run one after
// another the later ones would start from the drift the earlier ones left.
TEST(OneTestPerProcess, FailsEveryTestAfterTheFirstBeforeItRunsSayingHowToRunOne)
{
    ProgramLaunch launch;
    launch.command = {QUORVANE_IDLE_TESTS, "--gtest_filter=Turns/IdleTurn.*"};
    const Finished tests = runToEnd(launch, 60s);
    ASSERT_TRUE(tests.status) << "idle_tests did not end within 60 s";
    EXPECT_TRUE(exitedWith(tests.status, 1));

    const std::string& output = tests.out;
    const std::size_t started = occurrences(output, "[ RUN      ]");
    ASSERT_GE(started, 2U) << output;
    EXPECT_EQ(occurrences(output, "[       OK ]"), 1U) << output;
    EXPECT_EQ(occurrences(output, "Run one test per process"), started - 1) << output;
    EXPECT_EQ(occurrences(output, "Which is:"), 0U) << "a later test ran and compared:\n" << output;
}

// A child that heeds SIGTERM ends by it; one that ignores it, as a hung or careless program may,
// is killed once the grace is over, so that no test leaves it running.
struct Stopping : NamedCase {
    bool ignoresTerm;
    int endedBy;
};

class StopWithGrace : public ::testing::TestWithParam<Stopping> {};

TEST_P(StopWithGrace, EndsTheChildWithSigtermOrAfterTheGraceWithSigkill)
{
    plumbing::ChildOptions options;
    options.argv = {"sleep", "60"};
    if (GetParam().ignoresTerm) {
        options.ignoredSignals = {SIGTERM};
    }
    plumbing::ChildProcess child(options);
    // The signal is ignored once the child runs sleep: the child sets it up before exec.
    ASSERT_TRUE(
        plumbing::waitUntil([&] { return plumbing::commandName(child.pid()) == "sleep"; }, 10s));

    const int status = child.stop(200ms);

    EXPECT_TRUE(diedBy(status, GetParam().endedBy));
    EXPECT_FALSE(child.running());
}

const Stopping kStoppings[] = {
    {{"HeedingSigterm"}, false, SIGTERM},
    {{"IgnoringSigterm"}, true, SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Children, StopWithGrace, ::testing::ValuesIn(kStoppings), CaseName());

// A test's scratch folder is removed once it has passed, closed folders in it and all, and kept
// with a line naming it where it failed, so that a run of every test leaves only what a failure
// asks to look at.
struct ScratchEnding : NamedCase {
    bool fails;
};

class ScratchFolder : public ::testing::TestWithParam<ScratchEnding> {};

TEST_P(ScratchFolder, IsRemovedAfterATestThatPassedAndKeptAfterOneThatFailed)
{
    const bool fails = GetParam().fails;
    ProgramLaunch launch;
    launch.command = {QUORVANE_SCRATCH_PROBE};
    if (fails) {
        launch.environment = {{"QUORVANE_PROBE_FAILS", "1"}};
    }
    const Finished probe = runToEnd(launch, 60s);
    ASSERT_TRUE(probe.status) << "quorvane-scratch-probe did not end within 60 s";
    EXPECT_TRUE(exitedWith(probe.status, fails ? 1 : 0)) << probe.out << probe.err;
    const std::string said = "scratch: ";
    const auto start = probe.out.find(said);
    ASSERT_NE(start, std::string::npos) << probe.out;
    const std::string folder =
        probe.out.substr(start + said.size(), probe.out.find('\n', start) - start - said.size());
    ASSERT_EQ(folder.rfind(std::string(QUORVANE_TEST_SCRATCH) + "/", 0), 0U) << folder;

    EXPECT_EQ(exists(folder + "/written"), fails);
    EXPECT_EQ(probe.err.find("scratch folder kept: " + folder) != std::string::npos, fails)
        << probe.err;
    if (exists(folder)) {
        std::filesystem::permissions(folder + "/closed", std::filesystem::perms::owner_all);
        std::filesystem::remove_all(folder);
    }
}

const ScratchEnding kScratchEndings[] = {
    {{"Passed"}, false},
    {{"Failed"}, true},
};

INSTANTIATE_TEST_SUITE_P(Tests, ScratchFolder, ::testing::ValuesIn(kScratchEndings), CaseName());

// The descriptors a process has open, by number, as /proc shows them.
std::set<std::string> openDescriptors(pid_t pid)
{
    return filesIn("/proc/" + std::to_string(pid) + "/fd");
}

// An X server resets once its last client has left, unless told not to: it forgets every
// property and atom, and refuses the clients that connect meanwhile. The tools run one client
// after another on one server (the runner looks for the window before the program has
// connected), so a mark left by the first client must still be there for the next.
TEST(PrivateXServer, KeepsItsStateWhenTheLastClientLeavesAndTheNextConnects)
{
    plumbing::PrivateXServer server;
    const std::set<std::string> idle = openDescriptors(server.pid());
    {
        const plumbing::XConnection first(server.displayName());
        Display* x = first.get();
        const Atom mark = XInternAtom(x, "QUORVANE_MARK", False);
        const unsigned char value[] = "left by the first client";
        XChangeProperty(x, DefaultRootWindow(x), mark, XA_STRING, 8, PropModeReplace, value,
                        sizeof value - 1);
        XSync(x, False);
    }
    // The server has closed the first client's socket once it has dealt with its leaving, and
    // it would reset before it took another connection.
    ASSERT_TRUE(plumbing::waitUntil([&] { return openDescriptors(server.pid()) == idle; }, 10s));

    const plumbing::XConnection next(server.displayName());
    Display* x = next.get();
    const Atom mark = XInternAtom(x, "QUORVANE_MARK", True);
    ASSERT_NE(mark, static_cast<Atom>(None)) << "the server forgot the atom: it was reset";
    Atom type = 0;
    int format = 0;
    unsigned long length = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x, DefaultRootWindow(x), mark, 0, 64, False, XA_STRING, &type, &format,
                       &length, &after, &data);
    const std::string kept = data != nullptr ? reinterpret_cast<const char*>(data) : "";
    XFree(data);
    EXPECT_EQ(kept, "left by the first client");
}

}  // namespace
