// Runs each program under valgrind on a private Xvfb of its own, its output into a pipe, for
// kShortRead and for kLongRead trace lines, and ends each run alike: the pipe is left to fill,
// and once the program is blocked writing into it, it gets SIGTERM and the rest is read. The
// difference between the two runs' counts over the difference in lines is one idle turn's.

#include "valgrind_counts.h"

#include "child_process.h"
#include "files.h"
#include "x_server.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

namespace bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// cachegrind counts the instructions executed; memcheck, which takes over the heap functions,
// counts the heap allocations (malloc, calloc, realloc, new and the aligned kinds).
enum class Tool : std::uint8_t { Cachegrind, Memcheck };

std::vector<std::string> toolOptions(Tool tool, const std::string& countsFile)
{
    if (tool == Tool::Cachegrind) {
        return {"-q", "--tool=cachegrind", "--cache-sim=no", "--branch-sim=no",
                "--cachegrind-out-file=" + countsFile};
    }
    // Not -q: memcheck gives its heap totals only with its summary.
    return {"--tool=memcheck", "--leak-check=no", "--undef-value-errors=no"};
}

// cachegrind's count of instructions executed, from the "summary:" line of its output file.
double cachegrindSummary(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 9, "summary: ") == 0) {
            return std::strtod(line.c_str() + 9, nullptr);
        }
    }
    throw std::runtime_error("cachegrind wrote no summary into " + path);
}

// memcheck's count of heap allocations, from "total heap usage: 14,390 allocs, ..." in its log.
double memcheckAllocations(const std::string& log)
{
    const std::string marker = "total heap usage: ";
    const std::string text = plumbing::readFile(log);
    const std::size_t at = text.find(marker);
    if (at == std::string::npos) {
        throw std::runtime_error("memcheck gave no heap totals");
    }
    std::string digits;
    for (std::size_t i = at + marker.size(); i < text.size() && text[i] != ' '; ++i) {
        if (text[i] != ',') {
            digits += text[i];
        }
    }
    return std::strtod(digits.c_str(), nullptr);
}

// One run under valgrind: what it counted and the idle turns among them.
struct Count {
    double value = 0;
    double turns = 0;
};

// Reads `lines` trace lines, lets the pipe fill until the program blocks writing, then ends it
// with SIGTERM and reads the rest; returns the lines read in all.
double readAndEnd(plumbing::ChildProcess& child, plumbing::Pipe& pipe, std::uint64_t lines)
{
    TraceReader reader(pipe);
    reader.readUntil(lines, 120s);
    waitUntilBlockedWriting(child.pid(), pipe);
    child.signal(SIGTERM);
    reader.readToEnd(Clock::now() + 60s);
    const std::optional<int> status = child.waitForExit(60s);
    if (!status) {
        throw std::runtime_error("it did not end after SIGTERM");
    }
    if (!reader.endsWithWholeLine()) {
        throw std::runtime_error("its output ends in a partial line");
    }
    // SIGTERM ends it, by default or through a handler of its own; anything else went wrong.
    if (WIFSIGNALED(*status) && WTERMSIG(*status) != SIGTERM) {
        throw std::runtime_error("it ended with " + plumbing::describeWaitStatus(*status));
    }
    return static_cast<double>(reader.lines());
}

Count countUnderValgrind(const Programs& programs, Tool tool, const std::string& binary,
                         std::uint64_t lines, const std::string& name,
                         const plumbing::ScratchFolder& scratch)
{
    const std::string counts = scratch.file(name + ".counts");
    const std::string log = scratch.file(name + ".log");
    const plumbing::PrivateXServer server;
    plumbing::Pipe pipe;
    const plumbing::FileDescriptor logFile = plumbing::createFile(log);
    plumbing::ChildOptions options;
    options.argv = {programs.valgrind};
    for (const std::string& option : toolOptions(tool, counts)) {
        options.argv.push_back(option);
    }
    options.argv.push_back(binary);
    // softpipe, not llvmpipe: it starts quickly under valgrind.
    options.environment = {{"DISPLAY", server.displayName()}, {"GALLIUM_DRIVER", "softpipe"}};
    options.out = plumbing::Descriptor::from(pipe.writeEnd());
    options.err = plumbing::Descriptor::from(logFile.get());
    plumbing::ChildProcess child(options);
    pipe.closeWriteEnd();
    try {
        const double turns = readAndEnd(child, pipe, lines);
        return {tool == Tool::Cachegrind ? cachegrindSummary(counts) : memcheckAllocations(log),
                turns};
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(name + " under valgrind: " + error.what() + "; valgrind said:\n" +
                                 plumbing::readFile(log));
    }
}

double perTurn(Count shorter, Count longer)
{
    return (longer.value - shorter.value) / (longer.turns - shorter.turns);
}

// Where the line through the two runs' counts meets no turns at all.
double beforeAndAfterTheTurns(Count shorter, Count longer)
{
    return shorter.value - perTurn(shorter, longer) * shorter.turns;
}

// One repeat's count of each program, its two runs side by side: a count does not depend on
// what else runs.
struct RepeatOfOne {
    std::future<Count> shorter;
    std::future<Count> longer;
};

RepeatOfOne start(const Programs& programs, Tool tool, const std::string& binary,
                  const std::string& name, const plumbing::ScratchFolder& scratch)
{
    const auto run = [&](std::uint64_t lines, const std::string& length) {
        return std::async(std::launch::async, countUnderValgrind, std::cref(programs), tool, binary,
                          lines, name + "-" + length, std::cref(scratch));
    };
    return {run(kShortRead, "short"), run(kLongRead, "long")};
}

}  // namespace

CountedFigures countPerTurn(const Programs& programs, int repeats,
                            const plumbing::ScratchFolder& scratch)
{
    CountedFigures figures;
    for (int repeat = 1; repeat <= repeats; ++repeat) {
        const auto startOne = [&](Tool tool, const std::string& binary, const std::string& name) {
            return start(programs, tool, binary, name + "-" + std::to_string(repeat), scratch);
        };
        RepeatOfOne quorvaneInstructions =
            startOne(Tool::Cachegrind, programs.quorvane, "quorvane-instructions");
        RepeatOfOne baselineInstructions =
            startOne(Tool::Cachegrind, programs.baseline, "baseline-instructions");
        RepeatOfOne quorvaneAllocations =
            startOne(Tool::Memcheck, programs.quorvane, "quorvane-allocations");
        RepeatOfOne baselineAllocations =
            startOne(Tool::Memcheck, programs.baseline, "baseline-allocations");
        const auto finish = [](RepeatOfOne& runs, std::vector<double>& into,
                               std::vector<double>* startUpInto = nullptr) {
            const Count shorter = runs.shorter.get();
            const Count longer = runs.longer.get();
            into.push_back(perTurn(shorter, longer));
            if (startUpInto != nullptr) {
                startUpInto->push_back(beforeAndAfterTheTurns(shorter, longer));
            }
            return std::to_string(static_cast<long>(shorter.turns)) + " and " +
                   std::to_string(static_cast<long>(longer.turns)) + " turns";
        };
        const std::string quorvaneTurns =
            finish(quorvaneInstructions, figures.instructions.quorvane,
                   &figures.startUpInstructions.quorvane);
        const std::string baselineTurns =
            finish(baselineInstructions, figures.instructions.baseline,
                   &figures.startUpInstructions.baseline);
        finish(quorvaneAllocations, figures.allocations.quorvane);
        finish(baselineAllocations, figures.allocations.baseline);
        std::fprintf(stderr,
                     "  repeat %d: quorvane %s, %.3f instructions and %.3f heap allocations per "
                     "turn, %.0f instructions besides; baseline %s, %.3f, %.3f and %.0f\n",
                     repeat, quorvaneTurns.c_str(), figures.instructions.quorvane.back(),
                     figures.allocations.quorvane.back(),
                     figures.startUpInstructions.quorvane.back(), baselineTurns.c_str(),
                     figures.instructions.baseline.back(), figures.allocations.baseline.back(),
                     figures.startUpInstructions.baseline.back());
    }
    return figures;
}

}  // namespace bench
