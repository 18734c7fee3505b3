// The statistics of the benchmark's figures: each program's values and their ratios over the
// rounds, their median and spread, and the bars they are judged against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// One figure of both programs over the rounds (or repeats, or start-ups), the i-th values of
// the two taken together.
struct Series {
    std::vector<double> quorvane;
    std::vector<double> baseline;

    // Quorvane's value over the baseline's, round by round.
    std::vector<double> ratios() const;
};

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values);

// What a figure must do: its ratio at least or at most a limit, or Quorvane's value in every
// round within a tolerance of an exact count.
struct Bar {
    enum class Kind : std::uint8_t { RatioAtLeast, RatioAtMost, Exactly };
    Kind kind = Kind::Exactly;
    double limit = 0;
    double tolerance = 0;

    std::string text() const;
};

// "met", "NOT MET", or, for a ratio whose spread over the rounds is not narrower than the bar's
// distance from 1, that it was too noisy to judge.
std::string verdict(const Series& series, const Bar& bar);

}  // namespace bench
