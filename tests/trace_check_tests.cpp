// The trace check, which the tests, the benchmark's trace reader and quorvane-check-trace lean
// on, shown traces made here: it passes whole trace lines and nothing else, however the output
// comes, and quorvane-check-trace says for each file what it saw, reading no further than it
// must. And what quorvane-check-trace and quorvane-check-frame both refuse to read.

#include <gtest/gtest.h>

#include "checks.h"
#include "proc_reads.h"
#include "program_test.h"
#include "test_files.h"
#include "trace_lines.h"
#include "waiting.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

const std::string kLf = traceLine(LineEnding::Lf);
const std::string kCrLf = traceLine(LineEnding::CrLf);

std::string times(int count, const std::string& text)
{
    std::string result;
    for (int i = 0; i < count; ++i) {
        result += text;
    }
    return result;
}

// A command line of quorvane-check-trace and what it should say. "@" in the arguments is the
// path of a file holding `content`, made first unless `content` is nothing.
struct CheckedTrace : NamedCase {
    std::vector<std::string> arguments;
    std::optional<std::string> content;
    int status;
    std::string said;  // on standard output for status 0, else on standard error
};

class CheckTraceBinary : public ::testing::TestWithParam<CheckedTrace> {};

TEST_P(CheckTraceBinary, SaysWhatItSaw)
{
    const std::string path = scratchDirectory() + "/trace with a space";
    if (GetParam().content) {
        writeFile(path, *GetParam().content);
    }
    ProgramLaunch launch;
    launch.command = {QUORVANE_CHECK_TRACE};
    for (const std::string& argument : GetParam().arguments) {
        launch.command.push_back(argument == "@" ? path : argument);
    }

    const Finished checked = runToEnd(launch, 30s);

    std::string expected = GetParam().said;
    for (auto at = expected.find('@'); at != std::string::npos; at = expected.find('@', at)) {
        expected.replace(at, 1, path);
        at += path.size();
    }
    EXPECT_TRUE(endedSaying(checked, GetParam().status, expected));
}

const CheckedTrace kCheckedTraces[] = {
    {{"WholeLines"}, {"@"}, times(3, kLf), 0, "@: the trace: 3 whole trace lines ended by LF\n"},
    {{"WholeCrLfLinesWithCrlf"},
     {"--crlf", "@"},
     times(3, kCrLf),
     0,
     "@: the trace: 3 whole trace lines ended by CR LF\n"},
    {{"CrLfLinesWithoutCrlf"},
     {"@"},
     times(3, kCrLf),
     1,
     "@: not the trace: line 1 is not the trace line \"calling idle function\" ended by LF "
     "but \"calling idle function\\r\"\n"},
    {{"CrlfAfterTheFile"},
     {"@", "--crlf"},
     times(3, kCrLf),
     0,
     "@: the trace: 3 whole trace lines ended by CR LF\n"},
    {{"LfLinesWithCrlf"},
     {"--crlf", "@"},
     times(2, kLf),
     1,
     "@: not the trace: line 1 is not the trace line \"calling idle function\" ended by CR "
     "LF but \"calling idle function\"\n"},
    {{"AWrongLine"},
     {"@"},
     times(2, kLf) + "calling idle functioN\n" + kLf,
     1,
     "@: not the trace: line 3 is not the trace line \"calling idle function\" ended by LF "
     "but \"calling idle functioN\"\n"},
    // A line cut short, then a whole one, then the first line's rest: no whole trace line at
    // all, though 22 bytes from the 11th are one.
    {{"ALineBrokenByAWholeLine"},
     {"@"},
     "calling idcalling idle function\nle function\n",
     1,
     "@: not the trace: line 1 is not the trace line \"calling idle function\" ended by LF "
     "but \"calling idcalling idle function\"\n"},
    {{"ALongWrongLineShownInPart"},
     {"@"},
     kLf + std::string(1000, 'x') + "\n",
     1,
     R"(line 2 is not the trace line "calling idle function" ended by LF but ")" +
         std::string(60, 'x') + R"("...)" + "\n"},
    {{"AWrongLastLineWithoutALineBreak"},
     {"@"},
     kLf + "calling\x01",
     1,
     "line 2 is not the trace line \"calling idle function\" ended by LF but "
     "\"calling\\x01\" without a line break\n"},
    // The program stopped in the middle of a write: not a whole line, as the tests judge it.
    {{"ALastLineCutShort"},
     {"@"},
     times(2, kLf) + "calling id",
     1,
     "@: not the trace: the last of 3 lines is cut short after 10 bytes of the trace line"},
    {{"AnEmptyFile"}, {"@"}, "", 1, "@: not the trace: no line at all\n"},
    {{"AMissingFile"}, {"@"}, std::nullopt, 1, "@: cannot read: No such file or directory\n"},
    {{"AFolder"}, {"/"}, std::nullopt, 1, "/: cannot read: not a file but a folder\n"},
    {{"AFileNamedLikeAnOption"},
     {"--", "--crlf"},
     std::nullopt,
     1,
     "--crlf: cannot read: No such file or directory\n"},
    {{"Help"}, {"--help"}, std::nullopt, 0, "usage: quorvane-check-trace [--crlf] FILE...\n"},
    {{"NoFile"}, {"--crlf"}, std::nullopt, 2, "usage: quorvane-check-trace [--crlf] FILE...\n"},
    {{"AnUnknownOption"}, {"--lf", "@"}, times(1, kLf), 2, "unknown option: --lf\nusage: "},
};

INSTANTIATE_TEST_SUITE_P(Traces, CheckTraceBinary, ::testing::ValuesIn(kCheckedTraces), CaseName());

// One wrong file among good ones fails the run; each file gets its own line.
TEST(CheckTraceBinary, FailsIfAnyFileIsWrong)
{
    const std::string folder = scratchDirectory();
    writeFile(folder + "/good", times(5, kLf));
    writeFile(folder + "/cut", kLf + "calling");

    ProgramLaunch launch;
    launch.command = {QUORVANE_CHECK_TRACE, folder + "/good", folder + "/cut", folder + "/good"};
    const Finished checked = runToEnd(launch, 30s);

    EXPECT_TRUE(exitedWith(checked.status, 1));
    EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 2) << checked.out;
    EXPECT_NE(checked.err.find(folder + "/cut: not the trace: the last of 2 lines is cut short"),
              std::string::npos)
        << checked.err;
}

// A file of a gibibyte whose first wrong line comes first, the rest of it a hole (so that it
// takes neither the disk nor the time to write it): quorvane-check-trace says what is wrong
// with that line, having read no further than the line, or than as much of it as it shows.
struct HugeWrongTrace : NamedCase {
    std::string start;  // the file's first bytes
    std::string said;
};

class CheckTraceOfAHugeFile : public ::testing::TestWithParam<HugeWrongTrace> {};

TEST_P(CheckTraceOfAHugeFile, StopsReadingAtItsFirstWrongLine)
{
    constexpr off_t kFileBytes = off_t{1} << 30;
    const std::string path = scratchDirectory() + "/huge trace";
    writeFile(path, GetParam().start);
    ASSERT_EQ(truncate(path.c_str(), kFileBytes), 0);
    ProgramLaunch launch;
    launch.command = {QUORVANE_CHECK_TRACE, path};
    RunningProgram run(launch);
    ChildProcess& check = run.process();

    // Waited for as it ends, but not reaped, so that /proc still shows what it read.
    siginfo_t ended = {};
    const bool hasEnded = waitUntil(
        [&] {
            ended.si_pid = 0;
            return waitid(P_PID, static_cast<id_t>(check.pid()), &ended,
                          WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   ended.si_pid == check.pid();
        },
        kStuckAfter);
    ASSERT_TRUE(hasEnded) << "still reading";
    const auto bytesRead = procField(check.pid(), "io", "rchar");
    ASSERT_TRUE(bytesRead);
    const auto status = check.waitForExit(0s);
    EXPECT_TRUE(exitedWith(status, 1)) << run.standardError();
    EXPECT_EQ(run.standardError(), path + ": not the trace: " + GetParam().said + "\n");
    // Its block of 64 KiB, and what the loader reads of the libraries.
    EXPECT_LT(std::stoll(*bytesRead), kFileBytes / 64);
    EXPECT_EQ(unlink(path.c_str()), 0);
}

const std::string kNotTheLine = "is not the trace line \"calling idle function\" ended by LF but ";

const HugeWrongTrace kHugeWrongTraces[] = {
    {{"AWrongLineEnded"},
     kLf + "calling idle functioN\n",
     "line 2 " + kNotTheLine + "\"calling idle functioN\""},
    {{"AWrongLineLongerThanShown"},
     times(2, kLf) + std::string(100, 'x'),
     "line 3 " + kNotTheLine + "\"" + std::string(60, 'x') + "\"..."},
    {{"OnlyTheHole"}, "", "line 1 " + kNotTheLine + "\"" + times(60, "\\x00") + "\"..."},
};

INSTANTIATE_TEST_SUITE_P(HugeWrongTraces, CheckTraceOfAHugeFile,
                         ::testing::ValuesIn(kHugeWrongTraces), CaseName());

// What both checks refuse unread (tools/file_check.h): what is not a plain file. Each ends
// saying what the path is; a FIFO without a writer kept both waiting for ever. The device is a
// node of the test's own with /dev/zero's numbers, whose reads never end.
struct NotAPlainFile : NamedCase {
    void (*make)(const std::string& path);
    const char* said;
};

class BothChecks
    : public ::testing::TestWithParam<std::tuple<const char* /*tool*/, NotAPlainFile>> {};

TEST_P(BothChecks, RefuseWhatIsNotAPlainFile)
{
    const auto& [tool, notAFile] = GetParam();
    const std::string path = scratchDirectory() + "/not a file";
    notAFile.make(path);
    if (HasFatalFailure() || IsSkipped()) {
        return;
    }
    ProgramLaunch launch;
    launch.command = {tool, path};

    const Finished checked = runToEnd(launch, 30s);

    EXPECT_TRUE(endedSaying(checked, 1, path + ": cannot read: not a file but " + notAFile.said));
    EXPECT_EQ(checked.out, "");
    EXPECT_EQ(std::count(checked.err.begin(), checked.err.end(), '\n'), 1) << checked.err;
    // No device node is left behind, nor anything else made here.
    std::filesystem::remove(path);
    std::filesystem::remove(path + " linked");
}

void makeFifo(const std::string& path)
{
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
}

const NotAPlainFile kNotPlainFiles[] = {
    {{"AFifo"}, makeFifo, "a pipe or FIFO"},
    {{"ALinkToAFifo"},
     [](const std::string& path) {
         ASSERT_NO_FATAL_FAILURE(makeFifo(path + " linked"));
         ASSERT_EQ(symlink((path + " linked").c_str(), path.c_str()), 0);
     },
     "a pipe or FIFO"},
    {{"AFolder"},
     [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); },
     "a folder"},
    {{"ADevice"},
     [](const std::string& path) {
         if (!makeDeviceNode(path, kZeroDevice)) {
             ASSERT_EQ(errno, EPERM) << std::strerror(errno);
             GTEST_SKIP() << "making a device node needs privilege (CAP_MKNOD)";
         }
     },
     "a device (a terminal, say)"},
};

std::string
checkAndFileName(const ::testing::TestParamInfo<std::tuple<const char*, NotAPlainFile>>& info)
{
    const std::string tool = std::get<0>(info.param);
    return std::string(tool == QUORVANE_CHECK_TRACE ? "Trace" : "Frame") +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(NotPlainFiles, BothChecks,
                         ::testing::Combine(::testing::Values(QUORVANE_CHECK_TRACE,
                                                              QUORVANE_CHECK_FRAME),
                                            ::testing::ValuesIn(kNotPlainFiles)),
                         checkAndFileName);

// Outputs judged as they arrive in pieces, as the benchmark reads a pipe and the tool a file:
// split anywhere, each gets the verdict it gets whole.
TEST(TraceLines, JudgesOutputTheSameHoweverItIsSplit)
{
    const std::string outputs[] = {
        times(4, kLf),
        times(2, kLf) + "calling idle functioN\n" + kLf,
        times(3, kLf) + "calling id",
        kLf + "calling\n" + "more\nand more",
        times(2, kCrLf),
        "calling idcalling idle function\nle function\n",
    };
    for (const std::string& output : outputs) {
        for (const LineEnding ending : {LineEnding::Lf, LineEnding::CrLf}) {
            const TraceLines whole = judgeTrace(output, ending);
            for (std::size_t piece = 1; piece < output.size(); ++piece) {
                TraceLines pieces(ending);
                for (std::size_t at = 0; at < output.size(); at += piece) {
                    pieces.add(std::string_view(output).substr(at, piece));
                }
                ASSERT_EQ(pieces.describe(), whole.describe())
                    << "in pieces of " << piece << " bytes";
                ASSERT_EQ(pieces.wholeLines(), whole.wholeLines());
                ASSERT_EQ(pieces.cutShort(), whole.cutShort());
            }
        }
    }
}

// A trace line cut anywhere, a whole trace line put in the cut: whatever is judged at once, the
// first line is wrong, and no line of it counts as a whole trace line, however the output
// comes.
TEST(TraceLines, ALineBrokenByAWholeOneHoldsNoWholeLine)
{
    for (const LineEnding ending : {LineEnding::Lf, LineEnding::CrLf}) {
        const std::string line = traceLine(ending);
        for (std::size_t cut = 1; cut < line.size(); ++cut) {
            const std::string output = line.substr(0, cut) + line + line.substr(cut);
            SCOPED_TRACE(::testing::PrintToString(output));
            // All at once, and in two pieces split at the cut, so that the whole line starts
            // a piece though not a line.
            const std::vector<std::string> ways[] = {
                {output}, {line.substr(0, cut), line + line.substr(cut)}};
            for (const std::vector<std::string>& pieces : ways) {
                TraceLines trace(ending);
                for (const std::string& piece : pieces) {
                    trace.add(piece);
                }
                EXPECT_EQ(trace.firstBadLine(), 1U) << "in " << pieces.size() << " pieces";
                EXPECT_EQ(trace.wholeLines(), 0U) << "in " << pieces.size() << " pieces";
            }
        }
    }
}

}  // namespace
