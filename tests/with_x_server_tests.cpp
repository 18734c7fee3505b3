// quorvane-with-x-server, which runs a command on a private Xvfb of its own: the command finds
// DISPLAY naming a live server, and once the command has ended the server is gone and the tool
// ends as the command did; a signal to the tool reaches the command first, and then ends the
// tool too. A wrong command line, or a command that cannot run, starts nothing.

#include <gtest/gtest.h>

#include "checks.h"
#include "child_process.h"
#include "descriptors.h"
#include "pipe.h"
#include "proc_reads.h"
#include "program_test.h"
#include "x_server.h"

#include <csignal>
#include <string>
#include <vector>

namespace {

using fixtures::diedBy;
using fixtures::exitedWith;
using namespace std::chrono_literals;

// The command: says its DISPLAY once it catches SIGTERM, reads its standard input to its end
// in the background (where sh would give it /dev/null, were it not named as descriptor 3) or
// until SIGTERM, which it says it got, then ends as `then` says.
std::vector<std::string> commandThat(const std::string& then)
{
    return {QUORVANE_WITH_X_SERVER, "sh", "-c",
            "exec 3<&0; trap 'kill $! 2>/dev/null; echo got SIGTERM; exit 0' TERM; "
            "echo \"$DISPLAY\"; cat >/dev/null <&3 & wait; " +
                then};
}

// The Xvfb among the tool's descendants; 0 if there is none.
pid_t serverOf(pid_t tool)
{
    for (const pid_t pid : plumbing::descendantsOf(tool)) {
        if (plumbing::commandName(pid) == "Xvfb") {
            return pid;
        }
    }
    return 0;
}

// Whether the process has ended: gone, or a zombie nobody has reaped yet.
bool ended(pid_t pid)
{
    const char state = plumbing::processState(pid);
    return state == 0 || state == 'Z';
}

struct Ending : fixtures::NamedCase {
    const char* then;  // what the command does once its input ends
    int signalToTool;  // sent to the tool instead of ending the input; 0: none
    int exitCode;      // how the tool must end: with this status, or by signalToTool
    const char* said;  // the command's last line
};
const Ending kEndings[] = {
    {{"WithTheCommandsStatus"}, "echo ending; exit 3", 0, 3, "ending"},
    {{"WithTheSignalThatEndedTheCommand"},
     "echo ending; kill -KILL $$",
     0,
     128 + SIGKILL,
     "ending"},
    {{"BySIGTERMPassedOnToTheCommand"}, "exit 4", SIGTERM, 0, "got SIGTERM"},
};

class WithXServer : public ::testing::TestWithParam<Ending> {};

TEST_P(WithXServer, RunsTheCommandOnALiveServerThenStopsIt)
{
    const Ending& ending = GetParam();
    plumbing::Pipe in;
    plumbing::Pipe out;
    plumbing::ChildOptions options;
    options.argv = commandThat(ending.then);
    options.in = plumbing::Descriptor::from(in.readEnd());
    options.out = plumbing::Descriptor::from(out.writeEnd());
    plumbing::ChildProcess tool(options);
    in.closeReadEnd();
    out.closeWriteEnd();

    const auto display = plumbing::readLines(out.readEnd(), 1, 20s);
    ASSERT_TRUE(display) << "the command said no DISPLAY";
    ASSERT_EQ(display->front().rfind(':', 0), 0U) << display->front();
    const pid_t server = serverOf(tool.pid());
    ASSERT_GT(server, 0) << "the tool started no Xvfb";
    {
        plumbing::XConnection connection(display->front());
        connection.close();
    }

    if (ending.signalToTool != 0) {
        tool.signal(ending.signalToTool);
    } else {
        in.closeWriteEnd();
    }
    const auto status = tool.waitForExit(20s);
    if (ending.signalToTool != 0) {
        EXPECT_TRUE(diedBy(status, ending.signalToTool));
    } else {
        EXPECT_TRUE(exitedWith(status, ending.exitCode));
    }
    const auto rest = plumbing::readLines(out.readEnd(), 1, 5s);
    ASSERT_TRUE(rest) << "the command said nothing more";
    EXPECT_EQ(rest->front(), ending.said);
    EXPECT_TRUE(ended(server)) << "the X server outlived the tool";
}

INSTANTIATE_TEST_SUITE_P(Ends, WithXServer, ::testing::ValuesIn(kEndings), fixtures::CaseName());

struct Refusal : fixtures::NamedCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* said;  // on standard error
};
const Refusal kRefusals[] = {
    {{"NoCommand"}, {}, 2, "usage: quorvane-with-x-server COMMAND"},
    {{"ACommandThatCannotRun"}, {"/nonexistent/command"}, 127, "/nonexistent/command"},
};

class WithXServerRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(WithXServerRefuses, SayingWhy)
{
    fixtures::ProgramLaunch launch;
    launch.command = {QUORVANE_WITH_X_SERVER};
    launch.command.insert(launch.command.end(), GetParam().arguments.begin(),
                          GetParam().arguments.end());
    const fixtures::Finished run = fixtures::runToEnd(launch, 20s);
    EXPECT_TRUE(exitedWith(run.status, GetParam().exitCode)) << run.err;
    EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, WithXServerRefuses, ::testing::ValuesIn(kRefusals),
                         fixtures::CaseName());

}  // namespace
