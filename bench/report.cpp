// Prints the benchmark's figures on standard output, one table row per program and ratio.

#include "report.h"

#include <cstdio>
#include <string>

namespace bench {

void printHeading()
{
    std::printf("%-36s %-9s %14s %14s %14s\n", "", "", "median", "min", "max");
}

bool printFigure(const char* figure, const Series& series, const Bar& bar)
{
    const std::string judged = verdict(series, bar);
    const Spread quorvane = spreadOf(series.quorvane);
    const Spread baseline = spreadOf(series.baseline);
    const Spread ratio = spreadOf(series.ratios());
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f\n", figure, "quorvane", quorvane.median,
                quorvane.min, quorvane.max);
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f\n", "", "baseline", baseline.median, baseline.min,
                baseline.max);
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f   bar %s: %s\n", "", "ratio", ratio.median,
                ratio.min, ratio.max, bar.text().c_str(), judged.c_str());
    return judged == "met";
}

// The bar is no growth of the resident pages; a soak that ends with fewer pages than it had
// (the kernel reclaimed some, say) has not grown.
void printSoak(const Soak& soaked)
{
    std::printf("soak: %llu idle turns of Quorvane counted (trace lines read from its pipe) "
                "in %.1f s; ",
                static_cast<unsigned long long>(soaked.turns), soaked.seconds);
    if (!soaked.pagesAfterOneSecond) {
        std::printf("over before one second after the first line, where the growth of resident "
                    "pages is taken from: %.0f pages at the end, growth not judged\n",
                    soaked.pagesAtEnd);
        return;
    }
    const double change = soaked.pagesAtEnd - *soaked.pagesAfterOneSecond;
    const double growth = change > 0 ? change : 0;
    std::printf("resident pages %.0f one second after the first line, %.0f at the end",
                *soaked.pagesAfterOneSecond, soaked.pagesAtEnd);
    if (change < 0) {
        std::printf(" (%.0f fewer, not growth)", -change);
    }
    std::printf(": growth %.0f pages (bar: 0) %s\n", growth, growth == 0 ? "met" : "NOT MET");
}

}  // namespace bench
