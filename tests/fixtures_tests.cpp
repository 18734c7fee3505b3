// What the test scaffolding itself promises: a test binary run directly, on more than one test,
// gives no wrong answer but fails every test after the first, saying how to run one; a child
// is stopped even if it ignores SIGTERM; and a private X server serves one client after another
// without resetting in between.

#include <gtest/gtest.h>

#include "checks.h"
#include "processes.h"
#include "program_test.h"
#include "test_files.h"
#include "waiting.h"
#include "x_server.h"

#include <X11/Xatom.h>
#include <sys/wait.h>

#include <csignal>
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
    support::ChildOptions options;
    options.argv = {"sleep", "60"};
    if (GetParam().ignoresTerm) {
        options.ignoredSignals = {SIGTERM};
    }
    support::ChildProcess child(options);
    // The signal is ignored once the child runs sleep: the child sets it up before exec.
    ASSERT_TRUE(
        support::waitUntil([&] { return support::commandName(child.pid()) == "sleep"; }, 10s));

    const int status = child.stop(200ms);

    EXPECT_TRUE(diedBy(status, GetParam().endedBy));
    EXPECT_FALSE(child.running());
}

const Stopping kStoppings[] = {
    {{"HeedingSigterm"}, false, SIGTERM},
    {{"IgnoringSigterm"}, true, SIGKILL},
};

INSTANTIATE_TEST_SUITE_P(Children, StopWithGrace, ::testing::ValuesIn(kStoppings), CaseName());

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
    support::PrivateXServer server;
    const std::set<std::string> idle = openDescriptors(server.pid());
    {
        const support::XConnection first(server.displayName());
        Display* x = first.get();
        const Atom mark = XInternAtom(x, "QUORVANE_MARK", False);
        const unsigned char value[] = "left by the first client";
        XChangeProperty(x, DefaultRootWindow(x), mark, XA_STRING, 8, PropModeReplace, value,
                        sizeof value - 1);
        XSync(x, False);
    }
    // The server has closed the first client's socket once it has dealt with its leaving, and
    // it would reset before it took another connection.
    ASSERT_TRUE(support::waitUntil([&] { return openDescriptors(server.pid()) == idle; }, 10s));

    const support::XConnection next(server.displayName());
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
