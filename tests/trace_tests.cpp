// The real quorvane binary's trace when it cannot be written, and when a signal ends the
// program while it writes: a clear message and status 1 in the one case, only whole lines and
// death by that signal in the other.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ostream>

using namespace fixtures;
using namespace support;
using namespace std::chrono_literals;

namespace {

// Whether a signal is in the hexadecimal mask of a /proc/PID/status line, such as "SigCgt".
bool inSignalMask(pid_t pid, const std::string& field, int number)
{
    const auto mask = procField(pid, "status", field);
    return mask && ((std::strtoull(mask->c_str(), nullptr, 16) >> (number - 1)) & 1ULL) != 0;
}

class TraceToDevFull : public ProgramTest {};

TEST_F(TraceToDevFull, SaysWhyOnStandardErrorAndEndsWithStatusOne)
{
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    startServer();
    ProgramLaunch launch;
    launch.display = server->displayName();
    launch.out = Descriptor::from(full);
    program = std::make_unique<RunningProgram>(launch);
    close(full);

    const auto status = program->process().waitForExit(2s);
    ASSERT_TRUE(status) << "still running 2 s after its start";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(program->standardError(),
              "quorvane: cannot write the trace to standard output: No space left on device\n");
    EXPECT_TRUE(waitUntil([&] { return !findTopLevelWindow(x->get(), "Quorvane"); }, 2s))
        << "the window is still there";
}

// A pipe whose reader goes away, like `quorvane | head -n 1`, with SIGPIPE as the parent left it.
struct ReaderLeaves : NamedCase {
    bool sigpipeIgnored;
};

class TraceToAPipe : public ProgramTest, public ::testing::WithParamInterface<ReaderLeaves> {};

TEST_P(TraceToAPipe, EndsLikeOtherToolsWhenTheReaderGoesAway)
{
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ProgramLaunch launch;
    launch.out = Descriptor::from(fds[1]);
    if (GetParam().sigpipeIgnored) {
        launch.ignoredSignals = {SIGPIPE};
    }
    startProgram(launch);
    ::close(fds[1]);
    ASSERT_FALSE(HasFatalFailure());

    std::string line(kTraceLine.size(), '\0');
    std::size_t got = 0;
    while (got < line.size()) {
        const ssize_t n = read(fds[0], line.data() + got, line.size() - got);
        ASSERT_GT(n, 0);
        got += static_cast<std::size_t>(n);
    }
    EXPECT_EQ(line, kTraceLine);
    ::close(fds[0]);

    const auto status = program->process().waitForExit(2s);
    ASSERT_TRUE(status) << "still running 2 s after the reader went away";
    if (GetParam().sigpipeIgnored) {
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
        EXPECT_EQ(program->standardError(),
                  "quorvane: cannot write the trace to standard output: Broken pipe\n");
    } else {
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGPIPE) << "status " << *status;
        EXPECT_EQ(program->standardError(), "");
    }
}

const ReaderLeaves kReadersLeaving[] = {
    {{"SigpipeAsAShellLeavesIt"}, false},
    {{"SigpipeIgnoredByTheParent"}, true},
};

INSTANTIATE_TEST_SUITE_P(ReadersLeaving, TraceToAPipe, ::testing::ValuesIn(kReadersLeaving),
                         CaseName());

class EndedBySignal : public RunningQuorvane, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(EndedBySignal, DiesByThatSignalBetweenWritesLeavingOnlyWholeLines)
{
    const int number = GetParam().number;
    // A cut line is rare, so first see that the signal is caught rather than left fatal.
    EXPECT_TRUE(inSignalMask(program->process().pid(), "SigCgt", number));
    ASSERT_TRUE(waitForTraceLines(20000));

    program->process().signal(number);

    const auto status = program->process().waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == number) << "status " << *status;
    EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    EXPECT_EQ(program->standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, EndedBySignal, ::testing::ValuesIn(kEndingSignals),
                         CaseName());

class StartedWithASignalIgnored : public ProgramTest,
                                  public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(StartedWithASignalIgnored, KeepsItIgnoredAsNohupWants)
{
    const int number = GetParam().number;
    ProgramLaunch launch;
    launch.ignoredSignals = {number};
    startProgram(launch);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(inSignalMask(program->process().pid(), "SigIgn", number));
    EXPECT_FALSE(inSignalMask(program->process().pid(), "SigCgt", number));
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, StartedWithASignalIgnored,
                         ::testing::ValuesIn(kEndingSignals), CaseName());

}  // namespace
