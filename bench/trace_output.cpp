// The sizes of the files that the measured programs write into, and the reading of the pipe
// they write their trace into.

#include "trace_output.h"

#include "proc_reads.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <thread>

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Any failure of stat() gives 0, so a missing file and an empty one look the same to the caller.
off_t fileSize(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

void TraceReader::readUntil(std::uint64_t lines, std::chrono::milliseconds patience)
{
    // The target is a total since the reader was made: after 100 lines, asking for 300 reads 200
    // more. Bytes can stand for lines because readSome throws on anything but trace lines, which
    // all have one length. The patience applies to each read, not to the whole wait.
    while (bytes_ < lines * oracle::kTraceLine.size()) {
        if (readSome(lines * oracle::kTraceLine.size() - bytes_, patience) == 0) {
            throw std::runtime_error("the program ended after " + std::to_string(this->lines()) +
                                     " trace lines");
        }
    }
}

void TraceReader::readToEnd(Clock::time_point deadline)
{
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The time left is worked out anew before each read, so steady output cannot push the
        // deadline back. Less than a millisecond rounds down to 0 and counts as too late.
        if (left.count() <= 0) {
            throw std::runtime_error("its output did not end");
        }
        // The end comes only once all write ends are closed, the benchmark's own copy included.
        if (readSome(buffer_.size(), left) == 0) {
            return;
        }
    }
}

// At most `most` bytes, waiting at most `patience` for the first; 0 at the end.
std::size_t TraceReader::readSome(std::uint64_t most, std::chrono::milliseconds patience)
{
    pollfd ready{fd_, POLLIN, 0};
    const int waited = poll(&ready, 1, static_cast<int>(patience.count()));
    if (waited == 0) {
        throw std::runtime_error("the program wrote nothing for " +
                                 std::to_string(patience.count()) + " ms");
    }
    // The smaller of the two fits a size_t, since the buffer's size does (on 32-bit boards too).
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(most, buffer_.size()));
    // May return fewer bytes than asked for, so the callers loop. The size must not be 0, or the
    // result would pass for the end of the output.
    const ssize_t got = read(fd_, buffer_.data(), size);
    if (got < 0) {
        throw std::runtime_error("reading the program's output failed");
    }
    const auto count = static_cast<std::size_t>(got);
    trace_.add(std::string_view(buffer_.data(), count));
    bytes_ += count;
    if (trace_.firstBadLine() != 0) {
        throw std::runtime_error("the program wrote something other than its trace line, "
                                 "in line " +
                                 std::to_string(trace_.firstBadLine()));
    }
    return count;
}

void waitUntilBlockedWriting(pid_t pid, const plumbing::Pipe& pipe)
{
    const auto deadline = Clock::now() + 120s;
    int quietChecks = 0;
    int unread = pipe.unread();
    // Both signs are needed three times running, since a steady count alone could be a program
    // that is merely slow. With counts of 65000, then 65536 four times, the first check resets and
    // the next three succeed, after about 40 ms.
    while (quietChecks < 3) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("the program never blocked writing into its full pipe");
        }
        std::this_thread::sleep_for(10ms);
        const int now = pipe.unread();
        quietChecks =
            now == unread && plumbing::waitsWritingToStandardOutput(pid) ? quietChecks + 1 : 0;
        unread = now;
    }
}

}  // namespace bench
