// The judged idle figure: instructions per idle turn, each program run under valgrind's
// cachegrind for two lengths.
#pragma once

#include "programs.h"
#include "statistics.h"
#include "trace_output.h"

#include <cstdint>

namespace bench {

// Trace lines read from each program under valgrind: the short run and the long one.
constexpr std::uint64_t kShortRead = 1'000;
constexpr std::uint64_t kLongRead = kShortRead + 100'000;

// Quorvane's and the baseline's, once per repeat; says how each repeat went on standard error.
Series instructionsPerTurn(const Programs& programs, int repeats, const ScratchFolder& scratch);

}  // namespace bench
