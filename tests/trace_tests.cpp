// The real quorvane binary's trace when it cannot be written, and when a signal ends the
// program while it writes: a clear message and status 1 in the one case, death by that signal
// in the other, leaving only whole lines in a file or a pipe, and also from a terminal that
// has stopped taking output.

#include <gtest/gtest.h>

#include "checks.h"
#include "descriptors.h"
#include "output_readers.h"
#include "pipe.h"
#include "proc_reads.h"
#include "program_facts.h"
#include "program_test.h"
#include "trace_lines.h"
#include "waiting.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// Whether a signal is in the hexadecimal mask of a /proc/PID/status line, such as "SigCgt".
bool inSignalMask(pid_t pid, const std::string& field, int number)
{
    const auto mask = procField(pid, "status", field);
    return mask && ((std::strtoull(mask->c_str(), nullptr, 16) >> (number - 1)) & 1ULL) != 0;
}

// Where the trace goes, and how it stops taking it.
enum class Sink : std::uint8_t {
    DevFull,  // a full disk: /dev/full fails every write
    // A pipe whose reader goes away, like `quorvane | head -n 1`, the parent having ignored
    // SIGPIPE.
    PipeWhoseReaderLeaves,
    // A terminal that goes away, as when its window is closed: the terminal emulator closes the
    // master side. It is not the program's controlling terminal, as when the program was started
    // from another one with its output sent there (`quorvane >/dev/pts/3`): closing a
    // controlling terminal would send the program SIGHUP instead, which EndedBySignal covers.
    TerminalThatGoesAway,
};

// The program's standard output as one sink, which takes a few lines and then goes away.
class TraceSink {
public:
    explicit TraceSink(Sink sink)
    {
        switch (sink) {
        case Sink::DevFull:
            full_ = FileDescriptor(open("/dev/full", O_WRONLY | O_CLOEXEC));
            if (full_.get() < 0) {
                throw std::runtime_error(std::string("/dev/full: ") + std::strerror(errno));
            }
            break;
        case Sink::PipeWhoseReaderLeaves:
            pipe_.emplace();
            break;
        case Sink::TerminalThatGoesAway:
            terminal_.emplace();
            break;
        }
    }
    // What the program gets as its standard output.
    int programsEnd() const
    {
        if (pipe_) {
            return pipe_->writeEnd();
        }
        return terminal_ ? terminal_->slave() : full_.get();
    }

    // Once the program has its copy, so that its copy is the only one left.
    void closeOurCopy()
    {
        full_.close();
        if (pipe_) {
            pipe_->closeWriteEnd();
        }
        if (terminal_) {
            terminal_->closeSlave();
        }
    }

    // Reads the first lines as they come (none from /dev/full), then goes away.
    ::testing::AssertionResult takeTheFirstLinesThenGoAway()
    {
        if (pipe_) {
            const std::string line = readBytes(pipe_->readEnd(), kTraceLine.size(), kStuckAfter);
            if (line.size() < kTraceLine.size()) {
                return ::testing::AssertionFailure() << "the pipe ended after " << line.size();
            }
            pipe_->closeReadEnd();
            return line == kTraceLine ? ::testing::AssertionSuccess()
                                      : ::testing::AssertionFailure() << "read " << line;
        }
        if (terminal_) {
            // With the terminal's settings as they come, each line break reaches the master as
            // "\r\n".
            const std::string line = traceLine(LineEnding::CrLf);
            const std::string lines = terminal_->read(3 * line.size(), kStuckAfter);
            terminal_->closeMaster();
            return lines.substr(0, 3 * line.size()) == line + line + line
                       ? ::testing::AssertionSuccess()
                       : ::testing::AssertionFailure() << "read " << lines;
        }
        return ::testing::AssertionSuccess();
    }

private:
    FileDescriptor full_;
    std::optional<Pipe> pipe_;
    std::optional<Pseudoterminal> terminal_;
};

struct UnwritableTrace : NamedCase {
    Sink sink;
    const char* reason;  // what follows the message's prefix on standard error
};

class TraceCannotBeWritten : public ProgramTest,
                             public ::testing::WithParamInterface<UnwritableTrace> {};

TEST_P(TraceCannotBeWritten, SaysWhyOnStandardErrorAndEndsWithStatusOne)
{
    TraceSink sink(GetParam().sink);
    startServer();
    ProgramLaunch launch;
    launch.display = server->displayName();
    launch.out = Descriptor::from(sink.programsEnd());
    launch.ignoredSignals = {SIGPIPE};
    // Not startProgram, which waits for a first frame: into /dev/full the first idle turn can
    // end the program before that.
    program = std::make_unique<RunningProgram>(launch);
    sink.closeOurCopy();

    ASSERT_TRUE(sink.takeTheFirstLinesThenGoAway());

    // Into /dev/full that wait holds the program's whole start-up.
    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after its output went away";
    EXPECT_TRUE(exitedWith(status, 1));
    EXPECT_EQ(program->standardError(), std::string(kTraceErrorPrefix) + GetParam().reason + "\n");
    EXPECT_TRUE(waitUntil([&] { return !findTopLevelWindow(x->get(), std::string(kWindowTitle)); },
                          kStuckAfter))
        << "the window is still there";
}

const UnwritableTrace kUnwritableTraces[] = {
    {{"ToDevFull"}, Sink::DevFull, "No space left on device"},
    {{"ToAPipeWhoseReaderLeaves"}, Sink::PipeWhoseReaderLeaves, "Broken pipe"},
    {{"ToATerminalThatGoesAway"}, Sink::TerminalThatGoesAway, "Input/output error"},
};

INSTANTIATE_TEST_SUITE_P(Sinks, TraceCannotBeWritten, ::testing::ValuesIn(kUnwritableTraces),
                         CaseName());

// A pipe whose reader goes away, like `quorvane | head -n 1`, with SIGPIPE as a shell leaves it:
// the program ends by SIGPIPE, as other tools do, and says nothing.
class TraceToAPipe : public ProgramTest {};

TEST_F(TraceToAPipe, DiesBySigpipeWhenTheReaderGoesAway)
{
    Pipe output;
    ProgramLaunch launch;
    launch.out = Descriptor::from(output.writeEnd());
    startProgram(launch);
    output.closeWriteEnd();
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_EQ(readBytes(output.readEnd(), kTraceLine.size(), kStuckAfter), kTraceLine);
    output.closeReadEnd();

    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after the reader went away";
    EXPECT_TRUE(diedBy(status, SIGPIPE));
    EXPECT_EQ(program->standardError(), "");
}

// Where a trace is kept: a file (`quorvane >trace`) or a pipe (`quorvane | gzip >trace.gz`).
struct KeptOutput : NamedCase {
    bool pipe;
};
const KeptOutput kKeptOutputs[] = {
    {{"ToAFile"}, false},
    {{"ToAPipe"}, true},
};

// Names a case of two tables by both names: "InterruptToAFile".
struct BothNames {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    }
};

class EndedBySignal : public ProgramTest,
                      public ::testing::WithParamInterface<std::tuple<EndingSignal, KeptOutput>> {};

TEST_P(EndedBySignal, DiesByThatSignalBetweenWritesLeavingOnlyWholeLines)
{
    const int number = std::get<0>(GetParam()).number;
    const bool toAPipe = std::get<1>(GetParam()).pipe;
    PipeReader pipe;
    ProgramLaunch launch;
    if (toAPipe) {
        launch.out = Descriptor::from(pipe.writeEnd());
    }
    startProgram(launch);
    pipe.closeWriteEnd();
    ASSERT_FALSE(HasFatalFailure());
    // A cut line is rare, so first see that the signal is caught rather than left fatal.
    EXPECT_TRUE(inSignalMask(program->process().pid(), "SigCgt", number));
    const std::size_t enough = 20000 * kTraceLine.size();
    ASSERT_TRUE(toAPipe ? waitUntil([&] { return pipe.bytesSoFar() >= enough; }, kStuckAfter)
                        : waitForTraceLines(20000));

    program->process().signal(number);

    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after the signal";
    EXPECT_TRUE(diedBy(status, number));
    if (toAPipe) {
        const auto output = pipe.wholeOutput(kStuckAfter);
        ASSERT_TRUE(output) << "the pipe is still open after the program ended";
        EXPECT_TRUE(onlyWholeTraceLines(*output));
    } else {
        EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    }
    EXPECT_EQ(program->standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, EndedBySignal,
                         ::testing::Combine(::testing::ValuesIn(kEndingSignals),
                                            ::testing::ValuesIn(kKeptOutputs)),
                         BothNames());

// How a terminal stops taking output for good: Ctrl-S (tcflow TCOOFF, as the terminal does with
// IXON set) while its reader goes on reading, or a terminal emulator that has stopped reading.
struct NeverDrains : NamedCase {
    bool outputStopped;
};
const NeverDrains kTerminalsThatNeverDrain[] = {
    {{"OnATerminalStoppedByCtrlS"}, true},
    {{"OnATerminalNobodyReads"}, false},
};

class EndedBySignalWhileBlocked
    : public ProgramTest,
      public ::testing::WithParamInterface<std::tuple<EndingSignal, NeverDrains>> {};

// On a terminal a signal can cut a line: a write that waits for room in the terminal returns
// what it has written so far when the signal arrives, and the program ends before writing the
// rest. What must hold is that the program still ends, even while its write can never finish.
TEST_P(EndedBySignalWhileBlocked, StillDiesByThatSignalAtTheLatestOnASecondOne)
{
    const int number = std::get<0>(GetParam()).number;
    Pseudoterminal terminal;
    ProgramLaunch launch;
    launch.out = Descriptor::from(terminal.slave());
    startProgram(launch);
    ASSERT_FALSE(HasFatalFailure());
    const bool outputStopped = std::get<1>(GetParam()).outputStopped;
    if (outputStopped) {
        ASSERT_EQ(tcflow(terminal.slave(), TCOOFF), 0) << std::strerror(errno);
        terminal.read(SIZE_MAX, 200ms);  // the reader takes what had come before the stop
    }
    terminal.closeSlave();
    const pid_t pid = program->process().pid();
    ASSERT_TRUE(waitUntil([&] { return waitsWritingToStandardOutput(pid); }, kStuckAfter))
        << "not seen waiting to write its trace";
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(waitsWritingToStandardOutput(pid)) << "its write went on";
    if (outputStopped) {
        EXPECT_EQ(terminal.read(1, 100ms), "") << "the stopped terminal still takes output";
    }

    program->process().signal(number);
    auto status = program->process().waitForExit(2s);
    if (!status) {
        program->process().signal(number);
        status = program->process().waitForExit(kStuckAfter);
    }
    ASSERT_TRUE(status) << "still running after a second signal";
    EXPECT_TRUE(diedBy(status, number));
    EXPECT_EQ(program->standardError(), "");
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, EndedBySignalWhileBlocked,
                         ::testing::Combine(::testing::ValuesIn(kEndingSignals),
                                            ::testing::ValuesIn(kTerminalsThatNeverDrain)),
                         BothNames());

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
