// The counted figures: instructions and heap allocations per idle turn, and the instructions of
// start-up and ending, each program run under valgrind for two lengths, as bench/README.md
// describes.
#pragma once

#include "programs.h"
#include "statistics.h"
#include "trace_output.h"

#include <cstdint>

namespace bench {

// Trace lines read from each program under valgrind: the short run and the long one.
constexpr std::uint64_t kShortRead = 1'000;
constexpr std::uint64_t kLongRead = kShortRead + 400'000;

struct CountedFigures {
    Series instructions;
    // What a run's count leaves once its idle turns are taken out: start-up and ending.
    Series startUpInstructions;
    Series allocations;
};

// Each figure of Quorvane and of the baseline, once per repeat; says how each repeat went on
// standard error.
CountedFigures countPerTurn(const Programs& programs, int repeats,
                            const plumbing::ScratchFolder& scratch);

}  // namespace bench
