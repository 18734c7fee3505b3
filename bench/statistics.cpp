// Ratios, medians and spreads of the benchmark's figures, and their verdicts against the bars.

#include "statistics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace bench {

// Pairs the values by index, so baseline must hold at least as many as quorvane.
std::vector<double> Series::ratios() const
{
    std::vector<double> result;
    for (std::size_t i = 0; i < quorvane.size(); ++i) {
        const double q = quorvane[i];
        const double b = baseline[i];
        if (b != 0) {
            result.push_back(q / b);
        } else {
            // Zero against zero counts as equal, ratio 1, as when neither program allocates in its
            // idle turns; anything else over zero is infinite.
            result.push_back(q == 0 ? 1.0 : std::numeric_limits<double>::infinity());
        }
    }
    return result;
}

// Sorts its own copy, so the caller's series keeps the order that pairs its rounds. `values` must
// not be empty.
Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an even number of values, the mean of the middle two: 1, 2, 4, 9 gives (2 + 4) / 2 = 3.
    const double median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

std::string Bar::text() const
{
    std::ostringstream out;
    switch (kind) {
    case Kind::RatioAtLeast:
        out << "ratio>=" << limit;
        break;
    case Kind::RatioAtMost:
        out << "ratio<=" << limit;
        break;
    case Kind::Exactly:
        out << "exactly " << limit;
        break;
    }
    return out.str();
}

// printFigure() compares the result with "met", so that spelling must stay the same in both
// places.
std::string verdict(const Series& series, const Bar& bar)
{
    if (bar.kind == Bar::Kind::Exactly) {
        // If the smallest and largest values are within the tolerance, so are those between. The
        // baseline has no say here.
        const Spread values = spreadOf(series.quorvane);
        const bool met = std::abs(values.min - bar.limit) <= bar.tolerance &&
                         std::abs(values.max - bar.limit) <= bar.tolerance;
        return met ? "met" : "NOT MET";
    }
    const Spread ratio = spreadOf(series.ratios());
    const double margin = std::abs(bar.limit - 1.0);
    // For a limit of 1.005 the margin is 0.005: ratios from 0.998 to 1.004 spread 0.006 and are
    // not judged, even if their median meets the bar.
    if (ratio.max - ratio.min >= margin) {
        char text[160];
        std::snprintf(
            text, sizeof text,
            "too noisy to judge: the ratio spreads %.3f, not narrower than the bar's %.3f",
            ratio.max - ratio.min, margin);
        return text;
    }
    const bool met =
        bar.kind == Bar::Kind::RatioAtLeast ? ratio.median >= bar.limit : ratio.median <= bar.limit;
    return met ? "met" : "NOT MET";
}

}  // namespace bench
