// The bars the benchmark's figures are judged against, all in this one place: the table prints
// each beside its figure, and --check fails when a counted figure does not meet its bar.
#pragma once

#include "statistics.h"

namespace bench::bars {

// Counted, and so judged on any machine, however loaded.
inline constexpr Bar kInstructionsPerTurn{Bar::Kind::RatioAtMost, 1.005};
inline constexpr Bar kStartUpInstructions{Bar::Kind::RatioAtMost, 1.01};
// Exact counts, but for what X and Mesa do now and then in one run and not in the other (an
// allocation more or less in 400,000 turns, say): one call more per turn is 1.000 more.
inline constexpr Bar kWritesPerTurn{Bar::Kind::Exactly, 1, 0.005};
inline constexpr Bar kAllocationsPerTurn{Bar::Kind::Exactly, 0, 0.005};

// Timed or read from /proc: judged only where the machine kept still enough.
inline constexpr Bar kTurnsPerSecond{Bar::Kind::RatioAtLeast, 0.98};
inline constexpr Bar kFirstLineMilliseconds{Bar::Kind::RatioAtMost, 1.03};
inline constexpr Bar kResidentKiB{Bar::Kind::RatioAtMost, 1.01};

}  // namespace bench::bars
