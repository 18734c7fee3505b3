// Parses the benchmark's options with getopt_long; scripts/bench hands them over unread.

#include "options.h"

#include <getopt.h>

#include <cstdio>
#include <optional>

namespace bench {

namespace {

// The highest value for --rounds, --start-ups and --repeats alike; it fits a 32-bit int, so the
// cast that stores the number in Settings cannot overflow.
constexpr std::uint64_t kMostRounds = 999'999;
// Twelve digits, within the fifteen that count() accepts, and kept in 64 bits because it is beyond
// a 32-bit int.
constexpr std::uint64_t kMostSoakTurns = 999'999'999'999;

// A whole number from 1 to `most`, all of `text`.
std::optional<std::uint64_t> count(const std::string& text, std::uint64_t most)
{
    // Digits only, since std::stoull would itself take leading blanks, a sign, or a number with
    // other text after it. The length check keeps it from throwing on overflow; it counts leading
    // zeros too, so "007" is 7 but sixteen digits are refused whatever their value.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 15) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text);
    // Zero is refused: no rounds would leave a series empty, and spreadOf() needs at least one
    // value.
    return value >= 1 && value <= most ? std::optional(value) : std::nullopt;
}

// The options, for getopt_long, each named by its letter; only --help has a short form, -h.
constexpr option kOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"check", no_argument, nullptr, 'c'},
    {"measure", required_argument, nullptr, 'm'},
    {"rounds", required_argument, nullptr, 'r'},
    {"start-ups", required_argument, nullptr, 's'},
    {"soak-turns", required_argument, nullptr, 't'},
    {"repeats", required_argument, nullptr, 'p'},
    {nullptr, 0, nullptr, 0},
};

// Called for each option that takes a whole number, named by its letter: sets its setting to
// `value`, or leaves it and returns the mistake if `value` is none in the option's range.
std::optional<std::string> setNumber(Settings& settings, int letter, const std::string& value)
{
    const option* named = kOptions;
    while (named->val != letter) {
        ++named;
    }
    const std::uint64_t most = letter == 't' ? kMostSoakTurns : kMostRounds;
    const std::optional<std::uint64_t> number = count(value, most);
    if (!number) {
        return std::string("--") + named->name + " wants a whole number from 1 to " +
               std::to_string(most) + ", not '" + value + "'";
    }
    if (letter == 't') {
        settings.soakTurns = *number;
        return std::nullopt;
    }
    int* setting = &settings.repeats;
    if (letter == 'r') {
        setting = &settings.rounds;
    } else if (letter == 's') {
        setting = &settings.startUps;
    }
    *setting = static_cast<int>(*number);
    return std::nullopt;
}

}  // namespace

Request parseOptions(int argc, char** argv)
{
    Request request;
    Settings& settings = request.settings;
    opterr = 0;
    for (int at = optind;; at = optind) {
        // The "+" ends the options at the first word that is none, refused below; the ":" tells
        // a missing value from an unknown option.
        const int got = getopt_long(argc, argv, "+:h", kOptions, nullptr);
        if (got == -1 && at == argc) {
            return request;
        }
        // An option at the end without its value is taken as given an empty one.
        const int letter = got == ':' ? optopt : got;
        const std::string value = got != ':' && optarg != nullptr ? optarg : "";
        std::optional<std::string> mistake;
        switch (letter) {
        case 'h':
            request.kind = Request::Kind::Help;
            return request;
        case 'c':
            settings.check = true;
            break;
        case 'm':
            settings.measured = value;
            if (value.empty()) {
                mistake = "--measure wants a program's path";
            }
            break;
        case 'r':
        case 's':
        case 't':
        case 'p':
            mistake = setNumber(settings, letter, value);
            break;
        default:  // an unknown option, or a word that is none, "--" included
            mistake = std::string("unknown option: ") + argv[at];
        }
        if (mistake) {
            return {Request::Kind::Mistake, settings, *mistake};
        }
    }
}

void printHelp()
{
    const Settings defaults;
    std::printf(
        "Measures Quorvane against bench/baseline.c, a bare C GLUT program that does the same, "
        "and\nprints a table of figures and their ratios; bench/README.md says how it measures "
        "and what\neach figure means. A benchmark, not a test: with the default options it takes "
        "a minute or\ntwo once built, and its exit status says only whether it could measure "
        "(0), could not (1)\nor was asked wrongly (2). With --check it measures only the counted "
        "figures, which do not\ndepend on the machine's load, and exits with 1 also when one "
        "misses its bar, as CI runs it.\n\n"
        "usage: scripts/bench [--check] [--rounds N] [--start-ups N] [--soak-turns N] "
        "[--repeats N]\n"
        "                     [--measure PROGRAM]\n"
        "  --check          only the counted figures (and the rounds, for the write calls); "
        "fail\n"
        "                   unless each meets its bar\n"
        "  --rounds N       wall-clock rounds, each running both programs for a second or so "
        "(default %d)\n"
        "  --start-ups N    start-ups of each program timed to its first trace line (default %d)\n"
        "  --soak-turns N   idle turns of Quorvane in the soak (default %llu)\n"
        "  --repeats N      repeats of the counts, each eight runs under valgrind (default %d)\n"
        "  --measure PROGRAM  measure PROGRAM in Quorvane's place; one known to cost more "
        "makes\n"
        "                   --check fail, as the bars' own test shows\n"
        "  -h, --help       print this and stop\n",
        defaults.rounds, defaults.startUps, static_cast<unsigned long long>(defaults.soakTurns),
        defaults.repeats);
}

}  // namespace bench
