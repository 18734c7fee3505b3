// Where the benchmark keeps the measured programs' output: files (in a plumbing::ScratchFolder),
// and a pipe (plumbing/pipe.h) whose read end is checked as it is read, to hold nothing but
// whole trace lines.
#pragma once

#include "descriptors.h"
#include "pipe.h"
#include "program_facts.h"
#include "scratch_folder.h"
#include "trace_lines.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A file's size in bytes; 0 if it is not there.
off_t fileSize(const std::string& path);

// Reads a program's standard output from a pipe, counting its trace lines and making sure that
// it holds nothing else, as oracle/trace_lines.h judges a trace.
class TraceReader {
public:
    explicit TraceReader(const plumbing::Pipe& pipe) : fd_(pipe.readEnd()) {}

    std::uint64_t lines() const { return trace_.wholeLines(); }
    bool endsWithWholeLine() const { return trace_.cutShort() == 0; }

    // Reads until `lines` lines in all have been read, and not a byte further.
    void readUntil(std::uint64_t lines, std::chrono::milliseconds patience);
    // Reads until every writer has closed the pipe, which must be before `deadline`.
    void readToEnd(std::chrono::steady_clock::time_point deadline);

private:
    std::size_t readSome(std::uint64_t most, std::chrono::milliseconds patience);

    int fd_;
    std::uint64_t bytes_ = 0;
    oracle::TraceLines trace_;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

// Waits until the program's writes into the pipe have stopped for good because the pipe is
// full: blocked in write(), with nothing read from or added to the pipe for a while.
void waitUntilBlockedWriting(pid_t pid, const plumbing::Pipe& pipe);

}  // namespace bench
