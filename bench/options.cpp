// Parses the benchmark's options; scripts/bench hands them over unread.

#include "options.h"

#include <cstdio>
#include <optional>

namespace bench {

namespace {

constexpr std::uint64_t kMostRounds = 999'999;
constexpr std::uint64_t kMostSoakTurns = 999'999'999'999;

// A whole number from 1 to `most`, all of `text`.
std::optional<std::uint64_t> count(const std::string& text, std::uint64_t most)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 15) {
        return std::nullopt;
    }
    const std::uint64_t value = std::stoull(text);
    return value >= 1 && value <= most ? std::optional(value) : std::nullopt;
}

}  // namespace

Request parseOptions(const std::vector<std::string>& arguments)
{
    Request request;
    Settings& settings = request.settings;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        const std::string& option = arguments[at];
        if (option == "-h" || option == "--help") {
            request.kind = Request::Kind::Help;
            return request;
        }
        if (option == "--check") {
            settings.check = true;
            continue;
        }
        if (option == "--measure") {
            settings.measured = at + 1 < arguments.size() ? arguments[++at] : "";
            if (settings.measured.empty()) {
                return {Request::Kind::Mistake, settings, "--measure wants a program's path"};
            }
            continue;
        }
        const bool isSoak = option == "--soak-turns";
        if (!isSoak && option != "--rounds" && option != "--start-ups" && option != "--repeats") {
            return {Request::Kind::Mistake, settings, "unknown option: " + option};
        }
        const std::uint64_t most = isSoak ? kMostSoakTurns : kMostRounds;
        const std::string value = at + 1 < arguments.size() ? arguments[++at] : "";
        const std::optional<std::uint64_t> number = count(value, most);
        if (!number) {
            std::string mistake = option;
            mistake += " wants a whole number from 1 to " + std::to_string(most);
            mistake += ", not '" + value + "'";
            return {Request::Kind::Mistake, settings, mistake};
        }
        if (isSoak) {
            settings.soakTurns = *number;
        } else {
            int* setting = &settings.repeats;
            if (option == "--rounds") {
                setting = &settings.rounds;
            } else if (option == "--start-ups") {
                setting = &settings.startUps;
            }
            *setting = static_cast<int>(*number);
        }
    }
    return request;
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
