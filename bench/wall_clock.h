// The wall-clock and /proc figures: rounds of a second or so, start-ups timed to the first
// trace line, and the soak, each program on a private Xvfb the caller shares between them.
#pragma once

#include "programs.h"
#include "trace_output.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One round's figures of one program.
struct Sample {
    double turnsPerSecond = 0;
    double residentKiB = 0;
    double writesPerTurn = 0;
};

Sample measureRound(const std::string& binary, const std::string& display,
                    const plumbing::ScratchFolder& scratch);

// Milliseconds from starting the program to its first trace line.
double firstLineMilliseconds(const std::string& binary, const std::string& display,
                             const plumbing::ScratchFolder& scratch);

struct Soak {
    std::uint64_t turns = 0;
    double seconds = 0;
    // Resident pages one second after the first line; nothing if the soak was over by then.
    std::optional<double> pagesAfterOneSecond;
    double pagesAtEnd = 0;
};

// Runs the program until exactly `turns` trace lines have been read from its pipe (it has
// written a pipe's worth more by then), and takes its resident pages one second after the
// first line and at the end.
Soak soak(const std::string& binary, const std::string& display, std::uint64_t turns,
          const plumbing::ScratchFolder& scratch);

// Measures both programs `runs` times, each program first in turn, so that the machine's drift
// falls on both alike; returns Quorvane's results and the baseline's, in the order taken, so
// that the i-th of each were taken one right after the other.
template <typename Measure> auto interleaved(int runs, const Programs& programs, Measure measureOne)
{
    using Result = decltype(measureOne(programs.quorvane));
    std::pair<std::vector<Result>, std::vector<Result>> results;
    auto& [quorvane, baseline] = results;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            quorvane.push_back(measureOne(programs.quorvane));
            baseline.push_back(measureOne(programs.baseline));
        } else {
            baseline.push_back(measureOne(programs.baseline));
            quorvane.push_back(measureOne(programs.quorvane));
        }
    }
    return results;
}

}  // namespace bench
