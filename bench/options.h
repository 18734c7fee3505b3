// The benchmark's command line: its options, their defaults and limits, and its help.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Settings {
    int rounds = 7;
    int startUps = 41;
    std::uint64_t soakTurns = 10'000'000;
    int repeats = 3;
    // Only the counted figures, and fail when one misses its bar.
    bool check = false;
    // A program measured in Quorvane's place, where not empty: one known to cost more shows
    // that a bar can be missed.
    std::string measured;
};

// What a command line asks for: to measure with these settings, the help, or nothing, because
// of the mistake it holds.
struct Request {
    enum class Kind : std::uint8_t { Measure, Help, Mistake };
    Kind kind = Kind::Measure;
    Settings settings;
    std::string mistake;
};

// The command line, as main() is handed it, read once by getopt_long (which keeps its place):
// "--rounds=3" as well as "--rounds 3", and a long option by any start that names only it.
Request parseOptions(int argc, char** argv);

void printHelp();

}  // namespace bench
