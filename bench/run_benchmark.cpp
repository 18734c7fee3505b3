// quorvane-bench: measures Quorvane against the bare C GLUT baseline, side by side on one
// private Xvfb, and prints a table of figures with their ratios.
//
//   quorvane-bench QUORVANE BASELINE ALLOCATION_COUNTER.so [--rounds N] [--start-ups N]
//                  [--soak-turns N]
//
// Each round runs both programs one after the other, in turn first, and takes from each run:
// idle turns per second (standard output to a file, counted from the first line on), resident
// memory a second after start, and write system calls per idle turn. The time from start to
// the first trace line is noisier and cheap to take, so it has start-ups of its own, many per
// program, interleaved likewise. Heap allocations per idle turn are counted once per program with
// the preloaded counter, and the soak runs Quorvane for many turns, its output read from a pipe.
// Figures are medians over the rounds; the machine is shared, so only ratios taken in one run
// mean anything.

#include "child_process.h"
#include "x_server.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using support::ChildOptions;
using support::ChildProcess;
using support::Descriptor;

constexpr double kLineBytes = 22.0;  // "calling idle function\n"

struct Programs {
    std::string quorvane;
    std::string baseline;
    std::string allocationCounter;
};

// One run's figures.
struct Sample {
    double turnsPerSecond = 0;
    double residentKiB = 0;
    double writesPerTurn = 0;
};

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

off_t fileSize(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? status.st_size : 0;
}

// A field of /proc/PID/status or /proc/PID/io, such as "VmRSS" or "syscw", as a number.
double procField(pid_t pid, const std::string& file, const std::string& field)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return std::strtod(line.c_str() + field.size() + 1, nullptr);
        }
    }
    throw std::runtime_error("no " + field + " in /proc/" + std::to_string(pid) + "/" + file);
}

double residentPages(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    double size = 0;
    double resident = 0;
    in >> size >> resident;
    return resident;
}

ChildOptions optionsFor(const std::string& binary, const std::string& display)
{
    ChildOptions options;
    options.argv = {binary};
    options.environment = {{"DISPLAY", display}};
    return options;
}

// Waits until the file has its first byte; returns when that was seen.
Clock::time_point waitForFirstLine(const std::string& path, ChildProcess& child)
{
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (fileSize(path) == 0) {
        if (Clock::now() > deadline || !child.running()) {
            throw std::runtime_error("the program wrote no trace line");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return Clock::now();
}

// A program started with its standard output to a file, once its first trace line is there.
struct TracedRun {
    Clock::time_point start;
    std::unique_ptr<ChildProcess> child;
    Clock::time_point first;
};

TracedRun startTraced(ChildOptions options, const std::string& path)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    options.out = Descriptor::from(out);
    TracedRun run;
    run.start = Clock::now();
    run.child = std::make_unique<ChildProcess>(options);
    close(out);
    run.first = waitForFirstLine(path, *run.child);
    return run;
}

Sample measure(const std::string& binary, const std::string& display, const std::string& path)
{
    const TracedRun run = startTraced(optionsFor(binary, display), path);
    const Clock::time_point start = run.start;
    const Clock::time_point first = run.first;
    ChildProcess& child = *run.child;

    Sample sample;
    std::this_thread::sleep_until(first + std::chrono::milliseconds(250));
    const auto timeA = Clock::now();
    const auto bytesA = static_cast<double>(fileSize(path));
    const double writesA = procField(child.pid(), "io", "syscw");
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
    sample.residentKiB = procField(child.pid(), "status", "VmRSS");
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1250));
    const auto timeB = Clock::now();
    const auto bytesB = static_cast<double>(fileSize(path));
    const double writesB = procField(child.pid(), "io", "syscw");
    child.stop();

    const double turns = (bytesB - bytesA) / kLineBytes;
    sample.turnsPerSecond = turns / seconds(timeB - timeA);
    sample.writesPerTurn = (writesB - writesA) / turns;
    return sample;
}

// Milliseconds from starting the program to its first trace line.
double firstLineMilliseconds(const std::string& binary, const std::string& display,
                             const std::string& path)
{
    const TracedRun run = startTraced(optionsFor(binary, display), path);
    run.child->stop();
    return 1000.0 * seconds(run.first - run.start);
}

// Heap allocations per idle turn in the steady state, counted by the preloaded counter over
// one second that starts half a second after the first trace line.
double allocationsPerTurn(const std::string& binary, const Programs& programs,
                          const std::string& display, const std::string& directory)
{
    const std::string path = directory + "/allocations.out";
    const std::string log = directory + "/allocations.log";
    std::remove(log.c_str());
    ChildOptions options = optionsFor(binary, display);
    options.environment.emplace_back("LD_PRELOAD", programs.allocationCounter);
    options.environment.emplace_back("QUORVANE_ALLOCATION_LOG", log);
    const TracedRun run = startTraced(options, path);
    const Clock::time_point first = run.first;
    ChildProcess& child = *run.child;

    std::this_thread::sleep_until(first + std::chrono::milliseconds(500));
    child.signal(SIGUSR1);
    const auto bytesA = static_cast<double>(fileSize(path));
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1500));
    child.signal(SIGUSR1);
    const auto bytesB = static_cast<double>(fileSize(path));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    child.stop();

    std::ifstream counts(log);
    double countA = -1;
    double countB = -1;
    if (!(counts >> countA >> countB)) {
        throw std::runtime_error("the allocation counter wrote no counts (is it preloaded?)");
    }
    return (countB - countA) / ((bytesB - bytesA) / kLineBytes);
}

struct Soak {
    double turns = 0;
    double seconds = 0;
    double pagesAfterOneSecond = 0;
    double pagesAtEnd = 0;
};

// Runs the program until it has written `turns` lines into a pipe that is read and thrown
// away, and takes its resident pages one second after the first line and at the end.
Soak soak(const std::string& binary, const std::string& display, double turns)
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe2 failed");
    }
    ChildOptions options = optionsFor(binary, display);
    options.out = Descriptor::from(fds[1]);
    ChildProcess child(options);
    close(fds[1]);

    Soak result;
    std::vector<char> buffer(1 << 16);
    double bytes = 0;
    Clock::time_point first{};
    bool sampled = false;
    while (bytes < turns * kLineBytes) {
        const ssize_t got = read(fds[0], buffer.data(), buffer.size());
        if (got <= 0) {
            close(fds[0]);
            throw std::runtime_error("the soak's program ended early");
        }
        if (bytes == 0) {
            first = Clock::now();
        }
        bytes += static_cast<double>(got);
        if (!sampled && Clock::now() >= first + std::chrono::seconds(1)) {
            result.pagesAfterOneSecond = residentPages(child.pid());
            sampled = true;
        }
    }
    result.pagesAtEnd = residentPages(child.pid());
    if (!sampled) {  // a soak shorter than a second: no growth to see
        result.pagesAfterOneSecond = result.pagesAtEnd;
    }
    result.seconds = seconds(Clock::now() - first);
    result.turns = bytes / kLineBytes;
    child.stop();
    close(fds[0]);
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Measures both programs `runs` times, each program first in turn, so that the machine's drift
// falls on both alike; returns Quorvane's results and the baseline's, in the order taken.
template <typename Measure> auto interleaved(int runs, const Programs& programs, Measure measureOne)
{
    using Result = decltype(measureOne(programs.quorvane));
    std::pair<std::vector<Result>, std::vector<Result>> results;
    auto& [quorvane, baseline] = results;
    for (int run = 0; run < runs; ++run) {
        if (run % 2 == 0) {
            quorvane.push_back(measureOne(programs.quorvane));
            baseline.push_back(measureOne(programs.baseline));
        } else {
            baseline.push_back(measureOne(programs.baseline));
            quorvane.push_back(measureOne(programs.quorvane));
        }
    }
    return results;
}

// The medians of one field of each program's samples, Quorvane's first.
std::pair<double, double> medians(const std::pair<std::vector<Sample>, std::vector<Sample>>& runs,
                                  double Sample::*field)
{
    std::pair<std::vector<double>, std::vector<double>> values;
    for (const Sample& sample : runs.first) {
        values.first.push_back(sample.*field);
    }
    for (const Sample& sample : runs.second) {
        values.second.push_back(sample.*field);
    }
    return {median(values.first), median(values.second)};
}

std::pair<double, double> medians(const std::pair<std::vector<double>, std::vector<double>>& runs)
{
    return {median(runs.first), median(runs.second)};
}

struct Settings {
    int rounds = 7;
    int startUps = 41;
    double soakTurns = 10'000'000;
};

// Every figure, each as (Quorvane's, the baseline's).
struct Figures {
    std::pair<double, double> turnsPerSecond;
    std::pair<double, double> firstLineMilliseconds;
    std::pair<double, double> residentKiB;
    std::pair<double, double> writesPerTurn;
    std::pair<double, double> allocationsPerTurn;
    Soak soak;
};

Figures measureAll(const Programs& programs, const Settings& settings)
{
    char pattern[] = "/tmp/quorvane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        throw std::runtime_error("cannot make a folder in /tmp");
    }
    const std::string directory = pattern;
    const std::string out = directory + "/trace.out";
    support::PrivateXServer server;
    const std::string& display = server.displayName();
    Figures figures;

    std::fprintf(stderr, "%d rounds of a second or so each\n", settings.rounds);
    const auto samples = interleaved(settings.rounds, programs, [&](const std::string& binary) {
        return measure(binary, display, out);
    });
    figures.turnsPerSecond = medians(samples, &Sample::turnsPerSecond);
    figures.residentKiB = medians(samples, &Sample::residentKiB);
    figures.writesPerTurn = medians(samples, &Sample::writesPerTurn);

    std::fprintf(stderr, "%d start-ups of each\n", settings.startUps);
    figures.firstLineMilliseconds =
        medians(interleaved(settings.startUps, programs, [&](const std::string& binary) {
            return firstLineMilliseconds(binary, display, out);
        }));
    std::fprintf(stderr, "counting heap allocations\n");
    figures.allocationsPerTurn = medians(interleaved(1, programs, [&](const std::string& binary) {
        return allocationsPerTurn(binary, programs, display, directory);
    }));
    std::fprintf(stderr, "soak: %.0f idle turns\n", settings.soakTurns);
    figures.soak = soak(programs.quorvane, display, settings.soakTurns);

    for (const char* file : {"/trace.out", "/allocations.out", "/allocations.log"}) {
        std::remove((directory + file).c_str());
    }
    rmdir(directory.c_str());
    return figures;
}

void printRow(const char* figure, std::pair<double, double> values, const char* bar, bool met)
{
    const auto [quorvane, baseline] = values;
    const double ratio = baseline != 0 ? quorvane / baseline : (quorvane == 0 ? 1.0 : 0.0);
    std::printf("%-36s %14.3f %14.3f %8.3f   %-12s %s\n", figure, quorvane, baseline, ratio, bar,
                met ? "met" : "NOT MET");
}

void printTable(const Figures& figures, const Settings& settings)
{
    const auto ratio = [](std::pair<double, double> values) {
        return values.first / values.second;
    };
    std::printf("Quorvane against the bare C GLUT baseline on one private Xvfb: medians of %d "
                "interleaved rounds (%d start-ups for the first line)\n\n",
                settings.rounds, settings.startUps);
    std::printf("%-36s %14s %14s %8s   %-12s %s\n", "figure", "quorvane", "baseline", "ratio",
                "bar", "");
    printRow("idle turns per second", figures.turnsPerSecond, "ratio>=0.98",
             ratio(figures.turnsPerSecond) >= 0.98);
    printRow("ms from start to first trace line", figures.firstLineMilliseconds, "ratio<=1.03",
             ratio(figures.firstLineMilliseconds) <= 1.03);
    printRow("resident KiB one second after start", figures.residentKiB, "ratio<=1.01",
             ratio(figures.residentKiB) <= 1.01);
    const double writes = figures.writesPerTurn.first;
    printRow("write calls per idle turn", figures.writesPerTurn, "exactly 1",
             writes > 0.995 && writes < 1.005);
    printRow("heap allocations per idle turn", figures.allocationsPerTurn, "exactly 0",
             figures.allocationsPerTurn.first == 0);
    const Soak& soaked = figures.soak;
    const double growth = soaked.pagesAtEnd - soaked.pagesAfterOneSecond;
    std::printf("\nsoak: %.0f idle turns in %.1f s; resident pages %.0f one second after "
                "the first line, %.0f at the end: growth %.0f pages (bar: 0) %s\n",
                soaked.turns, soaked.seconds, soaked.pagesAfterOneSecond, soaked.pagesAtEnd, growth,
                growth == 0 ? "met" : "NOT MET");
}

int usage()
{
    std::fprintf(stderr, "usage: quorvane-bench QUORVANE BASELINE ALLOCATION_COUNTER.so"
                         " [--rounds N] [--start-ups N] [--soak-turns N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc % 2 != 0) {
        return usage();
    }
    const Programs programs{argv[1], argv[2], argv[3]};
    Settings settings;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") {
            settings.rounds = std::max(1, static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)));
        } else if (option == "--start-ups") {
            settings.startUps =
                std::max(1, static_cast<int>(std::strtol(argv[i + 1], nullptr, 10)));
        } else if (option == "--soak-turns") {
            settings.soakTurns = std::max(1.0, std::strtod(argv[i + 1], nullptr));
        } else {
            return usage();
        }
    }
    try {
        printTable(measureAll(programs, settings), settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
