// quorvane-check-trace: says whether files hold only the program's trace.
//
//   quorvane-check-trace [--crlf] FILE...
//
// A trace is one or more whole lines, each exactly "calling idle function" ended by LF, or by
// CR LF with --crlf (as the program writes it on Windows). A last line cut short, as a program
// stopped in the middle of a write would leave it, is not a whole line: such a trace fails.
// Each file is read a block at a time, so that a trace of any size takes little memory, and no
// further than its first wrong line (as much of it as is shown), so that a huge file that is
// no trace is judged at once; a folder, FIFO or device is not read at all (file_check.h).
// Prints one line per file, saying what it saw: how many lines, or the first that is wrong.
// Exit status: 0 if every file holds a trace, 1 if one does not or cannot be read, 2 for a
// wrong command line.

#include "file_check.h"
#include "program_facts.h"
#include "trace_lines.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

namespace {

// The usage, with the trace line from the facts the tools hold of the program.
std::string usage()
{
    const std::string line(oracle::kTraceLine.substr(0, oracle::kTraceLine.size() - 1));
    return "usage: quorvane-check-trace [--crlf] FILE...\n"
           "Says whether each FILE holds only the program's trace: one or more whole lines, each\n"
           "exactly \"" +
           line +
           "\" ended by LF, or by CR LF with --crlf (as Windows writes it).\n"
           "A last line cut short fails. Prints what it saw per file: how many lines, or the\n"
           "first line that is wrong, read no further. A folder, FIFO or device is not read.\n"
           "Exit status: 0 if every file holds a trace, 1 if one does not or cannot be read\n"
           "(or is not a plain file), 2 for a wrong command line.\n";
}

// The file open as `fd` judged a block at a time; nothing, with the reason in `error`, if it
// cannot be read.
std::optional<oracle::TraceLines> judgeFile(int fd, oracle::LineEnding ending, std::string& error)
{
    oracle::TraceLines trace(ending);
    std::array<char, 1 << 16> block{};
    // Read no further than the verdict needs: a file whose first line is wrong may be huge.
    while (!trace.settled()) {
        const ssize_t got = read(fd, block.data(), block.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = std::strerror(errno);
            return std::nullopt;
        }
        if (got == 0) {
            return trace;
        }
        trace.add(std::string_view(block.data(), static_cast<std::size_t>(got)));
    }
    return trace;
}

// What the file at `path`, open as `fd`, holds, as one line: on standard output if it is a
// trace, else on standard error. Returns whether it is.
bool check(int fd, const char* path, bool crlf)
{
    std::string error;
    const auto trace =
        judgeFile(fd, crlf ? oracle::LineEnding::CrLf : oracle::LineEnding::Lf, error);
    if (!trace) {
        std::cerr << path << ": cannot read: " << error << "\n";
        return false;
    }
    const bool passed = trace->onlyWholeLines() && trace->wholeLines() > 0;
    (passed ? std::cout : std::cerr) << path << ": " << (passed ? "the trace: " : "not the trace: ")
                                     << trace->describe() << "\n";
    return passed;
}

}  // namespace

int main(int argc, char** argv)
{
    return tools::runFileCheck(argc, argv, "quorvane-check-trace", "--crlf", usage(), check);
}
