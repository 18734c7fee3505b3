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
#include "private_x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using process::ChildOptions;
using process::ChildProcess;
using process::Descriptor;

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

ChildOptions optionsFor(const std::string& binary, const std::string& display, int out)
{
    ChildOptions options;
    options.argv = {binary};
    options.environment = {{"DISPLAY", display}};
    options.out = Descriptor::from(out);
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

Sample measure(const std::string& binary, const std::string& display, const std::string& path)
{
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto start = Clock::now();
    ChildProcess child(optionsFor(binary, display, out));
    close(out);
    const auto first = waitForFirstLine(path, child);

    Sample sample;
    std::this_thread::sleep_until(first + std::chrono::milliseconds(250));
    const auto timeA = Clock::now();
    const double bytesA = static_cast<double>(fileSize(path));
    const double writesA = procField(child.pid(), "io", "syscw");
    std::this_thread::sleep_until(start + std::chrono::seconds(1));
    sample.residentKiB = procField(child.pid(), "status", "VmRSS");
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1250));
    const auto timeB = Clock::now();
    const double bytesB = static_cast<double>(fileSize(path));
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
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const auto start = Clock::now();
    ChildProcess child(optionsFor(binary, display, out));
    close(out);
    const auto first = waitForFirstLine(path, child);
    child.stop();
    return 1000.0 * seconds(first - start);
}

// Heap allocations per idle turn in the steady state, counted by the preloaded counter over
// one second that starts half a second after the first trace line.
double allocationsPerTurn(const std::string& binary, const Programs& programs,
                          const std::string& display, const std::string& directory)
{
    const std::string path = directory + "/allocations.out";
    const std::string log = directory + "/allocations.log";
    std::remove(log.c_str());
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ChildOptions options = optionsFor(binary, display, out);
    options.environment.emplace_back("LD_PRELOAD", programs.allocationCounter);
    options.environment.emplace_back("QUORVANE_ALLOCATION_LOG", log);
    ChildProcess child(options);
    close(out);
    const auto first = waitForFirstLine(path, child);

    std::this_thread::sleep_until(first + std::chrono::milliseconds(500));
    child.signal(SIGUSR1);
    const double bytesA = static_cast<double>(fileSize(path));
    std::this_thread::sleep_until(first + std::chrono::milliseconds(1500));
    child.signal(SIGUSR1);
    const double bytesB = static_cast<double>(fileSize(path));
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
    ChildProcess child(optionsFor(binary, display, fds[1]));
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

void printRow(const char* figure, double quorvane, double baseline, const char* bar, bool met)
{
    const double ratio = baseline != 0 ? quorvane / baseline : (quorvane == 0 ? 1.0 : 0.0);
    std::printf("%-36s %14.3f %14.3f %8.3f   %-12s %s\n", figure, quorvane, baseline, ratio, bar,
                met ? "met" : "NOT MET");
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
    if (argc < 4) {
        return usage();
    }
    const Programs programs{argv[1], argv[2], argv[3]};
    int rounds = 7;
    int startUps = 41;
    double soakTurns = 10'000'000;
    for (int i = 4; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--rounds") {
            rounds = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--start-ups") {
            startUps = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--soak-turns") {
            soakTurns = std::max(1.0, std::strtod(argv[i + 1], nullptr));
        } else {
            return usage();
        }
    }

    try {
        char pattern[] = "/tmp/quorvane-bench-XXXXXX";
        const std::string directory = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
        process::PrivateXServer server;
        const std::string& display = server.displayName();

        std::vector<Sample> quorvane;
        std::vector<Sample> baseline;
        for (int round = 0; round < rounds; ++round) {
            std::fprintf(stderr, "round %d of %d\n", round + 1, rounds);
            const std::string out = directory + "/trace.out";
            if (round % 2 == 0) {
                quorvane.push_back(measure(programs.quorvane, display, out));
                baseline.push_back(measure(programs.baseline, display, out));
            } else {
                baseline.push_back(measure(programs.baseline, display, out));
                quorvane.push_back(measure(programs.quorvane, display, out));
            }
        }
        std::vector<double> quorvaneFirst;
        std::vector<double> baselineFirst;
        std::fprintf(stderr, "%d start-ups of each\n", startUps);
        for (int run = 0; run < startUps; ++run) {
            const std::string out = directory + "/trace.out";
            if (run % 2 == 0) {
                quorvaneFirst.push_back(firstLineMilliseconds(programs.quorvane, display, out));
                baselineFirst.push_back(firstLineMilliseconds(programs.baseline, display, out));
            } else {
                baselineFirst.push_back(firstLineMilliseconds(programs.baseline, display, out));
                quorvaneFirst.push_back(firstLineMilliseconds(programs.quorvane, display, out));
            }
        }
        std::remove((directory + "/trace.out").c_str());
        std::fprintf(stderr, "counting heap allocations\n");
        const double quorvaneAllocations =
            allocationsPerTurn(programs.quorvane, programs, display, directory);
        const double baselineAllocations =
            allocationsPerTurn(programs.baseline, programs, display, directory);
        std::remove((directory + "/allocations.out").c_str());
        std::remove((directory + "/allocations.log").c_str());
        std::fprintf(stderr, "soak: %.0f idle turns\n", soakTurns);
        const Soak soaked = soak(programs.quorvane, display, soakTurns);
        rmdir(directory.c_str());

        const auto medianOf = [](const std::vector<Sample>& samples, double Sample::*field) {
            std::vector<double> values;
            for (const Sample& sample : samples) {
                values.push_back(sample.*field);
            }
            return median(values);
        };
        const double rateQ = medianOf(quorvane, &Sample::turnsPerSecond);
        const double rateB = medianOf(baseline, &Sample::turnsPerSecond);
        const double firstQ = median(quorvaneFirst);
        const double firstB = median(baselineFirst);
        const double rssQ = medianOf(quorvane, &Sample::residentKiB);
        const double rssB = medianOf(baseline, &Sample::residentKiB);
        const double writesQ = medianOf(quorvane, &Sample::writesPerTurn);
        const double writesB = medianOf(baseline, &Sample::writesPerTurn);
        const double growth = soaked.pagesAtEnd - soaked.pagesAfterOneSecond;

        std::printf("Quorvane against the bare C GLUT baseline on one private Xvfb: medians of %d "
                    "interleaved rounds (%d start-ups for the first line)\n\n",
                    rounds, startUps);
        std::printf("%-36s %14s %14s %8s   %-12s %s\n", "figure", "quorvane", "baseline", "ratio",
                    "bar", "");
        printRow("idle turns per second", rateQ, rateB, "ratio>=0.98", rateQ >= 0.98 * rateB);
        printRow("ms from start to first trace line", firstQ, firstB, "ratio<=1.03",
                 firstQ <= 1.03 * firstB);
        printRow("resident KiB one second after start", rssQ, rssB, "ratio<=1.01",
                 rssQ <= 1.01 * rssB);
        printRow("write calls per idle turn", writesQ, writesB, "exactly 1",
                 writesQ > 0.995 && writesQ < 1.005);
        printRow("heap allocations per idle turn", quorvaneAllocations, baselineAllocations,
                 "exactly 0", quorvaneAllocations == 0);
        std::printf("\nsoak: %.0f idle turns in %.1f s; resident pages %.0f one second after "
                    "the first line, %.0f at the end: growth %.0f pages (bar: 0) %s\n",
                    soaked.turns, soaked.seconds, soaked.pagesAfterOneSecond, soaked.pagesAtEnd,
                    growth, growth == 0 ? "met" : "NOT MET");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
