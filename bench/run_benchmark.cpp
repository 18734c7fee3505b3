// quorvane-bench: measures Quorvane against the bare C GLUT baseline and prints a table of
// figures with their ratios. bench/README.md says how it measures and why; scripts/bench builds
// it and hands it its options.
//
// The steps, each in a file of its own: valgrind_counts.cpp counts, wall_clock.cpp times,
// statistics.cpp judges, report.cpp prints, options.cpp reads the command line, and
// trace_output.cpp holds the files the programs write into and reads the pipes they write to.

#include "files.h"
#include "options.h"
#include "passing_bars.h"
#include "report.h"
#include "statistics.h"
#include "valgrind_counts.h"
#include "wall_clock.h"
#include "x_server.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

namespace {

using namespace bench;

// One figure of every sample, as a pointer to its member.
using SampleField = double Sample::*;

// Copies one member out of each sample, Quorvane's from runs.first and the baseline's from
// runs.second, keeping the order of the rounds: Series::ratios() pairs the two lists by index, so
// sorting or dropping values here would compare different rounds.
Series fieldOf(const std::pair<std::vector<Sample>, std::vector<Sample>>& runs, SampleField field)
{
    Series series;
    for (const Sample& sample : runs.first) {
        series.quorvane.push_back(sample.*field);
    }
    for (const Sample& sample : runs.second) {
        series.baseline.push_back(sample.*field);
    }
    return series;
}

// The counted figures' table; returns whether each met its bar, and says which did not.
bool printCounted(const CountedFigures& counted, const Series& writes, int repeats)
{
    std::printf("Quorvane against the bare C GLUT baseline (bench/baseline.c)\n\n"
                "Counted, and judged. Under valgrind (cachegrind for instructions, memcheck for "
                "heap allocations),\non Mesa's softpipe, runs of %llu and %llu trace lines read; "
                "their difference in the count over\ntheir difference in lines written, and "
                "what the count leaves without the turns; %d repeats.\nWrite calls: in each "
                "round, over one second.\n",
                static_cast<unsigned long long>(kShortRead),
                static_cast<unsigned long long>(kLongRead), repeats);
    printHeading();
    // Holds only pointers, to the caller's series and the constant bars, so the array must not be
    // kept beyond this call.
    struct Figure {
        const char* name;
        const Series* series;
        const Bar* bar;
    };
    const Figure figures[] = {
        {"instructions per idle turn", &counted.instructions, &bars::kInstructionsPerTurn},
        {"instructions, start-up and ending", &counted.startUpInstructions,
         &bars::kStartUpInstructions},
        {"write calls per idle turn", &writes, &bars::kWritesPerTurn},
        {"heap allocations per idle turn", &counted.allocations, &bars::kAllocationsPerTurn},
    };
    std::string missed;
    // Every figure is printed, even after one has missed. printFigure returns true only for the
    // verdict "met", so a ratio too noisy to judge is listed as missed too.
    for (const Figure& figure : figures) {
        if (!printFigure(figure.name, *figure.series, *figure.bar)) {
            missed += std::string(missed.empty() ? "" : ", ") + figure.name;
        }
    }
    if (!missed.empty()) {
        std::printf("\ncounted figures that miss their bars: %s\n", missed.c_str());
    }
    // The empty list of names doubles as the sign that each bar was met.
    return missed.empty();
}

// Measures, prints the table, and returns the exit status: 1 if --check was asked for and a
// counted figure missed its bar, else 0.
int run(const Programs& programs, const Settings& settings)
{
    // Declared first and so destroyed last: the valgrind runs, the rounds, the start-ups and the
    // soak all use this folder by reference.
    const plumbing::ScratchFolder scratch(plumbing::temporaryFolder(), "quorvane-bench-");
    std::fprintf(stderr, "counting under valgrind: %d repeats of 8 runs\n", settings.repeats);
    // Done before the shared X server below exists, since each valgrind run starts a server of its
    // own. The eight runs of a repeat are two programs, under two tools, at two lengths. Progress
    // goes to stderr, which leaves standard output to the tables.
    const CountedFigures counted = countPerTurn(programs, settings.repeats, scratch);

    // One server for the rounds, the start-ups and the soak; display is used by the lambdas below,
    // so the server has to live until the last of them is done.
    const plumbing::PrivateXServer server;
    const std::string& display = server.displayName();
    std::fprintf(stderr, "%d rounds of a second or so each\n", settings.rounds);
    // Needed under --check as well, because the write calls per turn come from these rounds. The
    // samples are kept, as the later table takes turns per second and resident memory from the
    // same ones.
    const auto samples = interleaved(settings.rounds, programs, [&](const std::string& binary) {
        return measureRound(binary, display, scratch);
    });
    const bool met =
        printCounted(counted, fieldOf(samples, &Sample::writesPerTurn), settings.repeats);
    // Leaves before the start-ups and the soak, so --start-ups and --soak-turns change nothing
    // under --check. Without --check a missed bar shows only in the table, and the status stays 0.
    if (settings.check) {
        return met ? 0 : 1;
    }

    std::fprintf(stderr, "%d start-ups of each\n", settings.startUps);
    const auto [quorvaneStarts, baselineStarts] =
        interleaved(settings.startUps, programs, [&](const std::string& binary) {
            return firstLineMilliseconds(binary, display, scratch);
        });
    std::fprintf(stderr, "soak: %llu idle turns\n",
                 static_cast<unsigned long long>(settings.soakTurns));
    // Runs one program only, the one in Quorvane's place. It comes before the second table is
    // printed, so if it throws, only the counted table has been written.
    const Soak soaked = soak(programs.quorvane, display, settings.soakTurns, scratch);

    // For example, the bar of 0.98 lies 0.02 from 1: ratios from 0.985 to 0.995 spread over 0.010
    // and are judged, while ratios from 0.97 to 1.00 spread over 0.03 and are not.
    std::printf("\nWall clock and /proc, for information: %d interleaved rounds on one private "
                "Xvfb (Mesa's default\nrenderer), %d start-ups of each for the first line. "
                "Judged only where the ratio's spread over the\nrounds (max - min) is narrower "
                "than the bar's distance from 1.\n",
                settings.rounds, settings.startUps);
    printHeading();
    // The results of these three calls are dropped on purpose: timed figures depend on the
    // machine's load and must not affect the exit status.
    printFigure("idle turns per second", fieldOf(samples, &Sample::turnsPerSecond),
                bars::kTurnsPerSecond);
    printFigure("ms from start to first trace line", {quorvaneStarts, baselineStarts},
                bars::kFirstLineMilliseconds);
    printFigure("resident KiB one second after start", fieldOf(samples, &Sample::residentKiB),
                bars::kResidentKiB);
    std::printf("\n");
    printSoak(soaked);
    return 0;
}

}  // namespace

// Help and mistakes are dealt with before valgrind is looked for, so --help works on a machine
// without it.
int main(int argc, char** argv)
{
    const Request request = parseOptions(argc, argv);
    if (request.kind == Request::Kind::Help) {
        printHelp();
        return 0;
    }
    if (request.kind == Request::Kind::Mistake) {
        std::fprintf(stderr, "quorvane-bench: %s\nscripts/bench --help lists the options\n",
                     request.mistake.c_str());
        return 2;
    }
    const std::optional<std::string> valgrind = plumbing::findExecutable("valgrind");
    if (!valgrind) {
        std::fprintf(stderr, "quorvane-bench: valgrind is not on PATH (Debian's package: "
                             "valgrind)\n");
        return 1;
    }
    try {
        const Settings& settings = request.settings;
        // Empty means that --measure was not given, since parseOptions refuses an empty path.
        const std::string measured =
            settings.measured.empty() ? QUORVANE_BINARY : settings.measured;
        struct stat status = {};
        // access() runs only if stat() succeeded, so errno belongs to whichever call failed.
        if (stat(measured.c_str(), &status) != 0 || access(measured.c_str(), X_OK) != 0) {
            std::fprintf(stderr, "quorvane-bench: --measure: cannot run %s: %s\n", measured.c_str(),
                         std::strerror(errno));
            return 2;
        }
        // A directory can pass the X_OK test, where it means permission to search, so the file's
        // type is checked separately. No call has failed here, hence the fixed text in place of
        // errno's.
        if (!S_ISREG(status.st_mode)) {
            std::fprintf(stderr, "quorvane-bench: --measure: cannot run %s: not a plain file\n",
                         measured.c_str());
            return 2;
        }
        // The order is that of the members of Programs. A program given with --measure takes the
        // first place, and the tables label it "quorvane".
        return run({measured, QUORVANE_BASELINE, *valgrind}, settings);
    } catch (const std::exception& error) {
        // Failures while measuring arrive here as exceptions. Catching them also guarantees that
        // the stack is unwound, so the destructors of the server and the scratch folder run.
        std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
        return 1;
    }
}
