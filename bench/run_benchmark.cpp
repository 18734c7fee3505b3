// quorvane-bench: measures Quorvane against the bare C GLUT baseline and prints a table of
// figures with their ratios. scripts/bench runs it; its arguments are that script's business:
//
//   quorvane-bench QUORVANE BASELINE ALLOCATION_COUNTER.so ROUNDS START_UPS SOAK_TURNS REPEATS
//
// The judged idle figure is a count, not a rate: instructions per idle turn, counted by
// valgrind's cachegrind. Each program runs under it twice per repeat, on a private Xvfb of its
// own with Mesa's softpipe (which starts quickly under valgrind), its output into a pipe: once
// until kShortRead trace lines have been read, once until kLongRead. Then the pipe is left to
// fill, and once the program is blocked writing into it, it gets SIGTERM and the rest of
// the pipe is read. Each run's instructions therefore cover its start-up, a number of whole idle
// turns that is counted exactly, and the same ending; the difference between the two runs over
// the difference in lines is the cost of one turn, start-up and ending cancelled. A program that
// catches SIGTERM and ends itself is measured alike, and whatever it adds to every turn shows.
// Such counts repeat to a fraction of an instruction, whatever else the machine is doing.
//
// The other figures are wall-clock and /proc figures, taken in ROUNDS rounds that run both
// programs one after the other on one private Xvfb, in turn first: idle turns per second
// (standard output to a file), resident memory a second after start, and write system calls per
// idle turn; and START_UPS start-ups of each, timed to the first trace line. On a shared machine
// they swing from round to round, so each is shown as its median with its minimum and maximum,
// and judged against its bar only where the ratio's spread over the rounds is narrower than the
// bar's distance from 1. Heap allocations per idle turn are counted once per program with the
// preloaded counter, and the soak runs Quorvane until SOAK_TURNS trace lines have been read from
// its pipe.

#include "child_process.h"
#include "x_server.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using support::ChildOptions;
using support::ChildProcess;
using support::Descriptor;

constexpr std::string_view kTraceLine = "calling idle function\n";
constexpr auto kLineBytes = static_cast<double>(kTraceLine.size());

// Trace lines read from each program under valgrind: the short run and the long one.
constexpr std::uint64_t kShortRead = 1'000;
constexpr std::uint64_t kLongRead = kShortRead + 100'000;

struct Programs {
    std::string quorvane;
    std::string baseline;
    std::string allocationCounter;
    std::string valgrind;
};

struct Settings {
    int rounds = 0;
    int startUps = 0;
    std::uint64_t soakTurns = 0;
    int repeats = 0;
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
double procNumber(pid_t pid, const std::string& file, const std::string& field)
{
    const auto text = support::procField(pid, file, field);
    if (!text) {
        throw std::runtime_error("no " + field + " in /proc/" + std::to_string(pid) + "/" + file);
    }
    return std::strtod(text->c_str(), nullptr);
}

double residentPages(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
    double size = 0;
    double resident = 0;
    in >> size >> resident;
    return resident;
}

// A folder of our own under /tmp, removed with all it holds however the benchmark leaves.
class ScratchFolder {
public:
    ScratchFolder()
    {
        std::string pattern = "/tmp/quorvane-bench-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot make a folder in /tmp");
        }
        path_ = pattern;
    }
    ~ScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Both ends of a pipe, closed on destruction unless closed before.
class Pipe {
public:
    Pipe()
    {
        std::array<int, 2> fds{};
        if (pipe2(fds.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
    }
    ~Pipe()
    {
        closeWriteEnd();
        close(readEnd_);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readEnd() const { return readEnd_; }
    int writeEnd() const { return writeEnd_; }
    // Once the child has its copy: only the child's then keeps the pipe open for writing.
    void closeWriteEnd()
    {
        if (writeEnd_ >= 0) {
            close(writeEnd_);
            writeEnd_ = -1;
        }
    }
    // Bytes written into the pipe and not read yet.
    int unread() const
    {
        int bytes = 0;
        ioctl(readEnd_, FIONREAD, &bytes);
        return bytes;
    }

private:
    int readEnd_ = -1;
    int writeEnd_ = -1;
};

// Reads a program's standard output from a pipe, counting its trace lines and making sure that
// it holds nothing else.
class TraceReader {
public:
    explicit TraceReader(const Pipe& pipe) : fd_(pipe.readEnd()) {}

    std::uint64_t lines() const { return bytes_ / kTraceLine.size(); }
    bool endsWithWholeLine() const { return bytes_ % kTraceLine.size() == 0; }

    // Reads until `lines` lines in all have been read, and not a byte further.
    void readUntil(std::uint64_t lines, std::chrono::milliseconds patience)
    {
        while (bytes_ < lines * kTraceLine.size()) {
            if (readSome(lines * kTraceLine.size() - bytes_, patience) == 0) {
                throw std::runtime_error("the program ended after " +
                                         std::to_string(this->lines()) + " trace lines");
            }
        }
    }

    // Reads until every writer has closed the pipe, which must be before `deadline`.
    void readToEnd(Clock::time_point deadline)
    {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                throw std::runtime_error("its output did not end");
            }
            if (readSome(buffer_.size(), left) == 0) {
                return;
            }
        }
    }

private:
    // At most `most` bytes, waiting at most `patience` for the first; 0 at the end.
    std::size_t readSome(std::uint64_t most, std::chrono::milliseconds patience)
    {
        pollfd ready{fd_, POLLIN, 0};
        const int waited = poll(&ready, 1, static_cast<int>(patience.count()));
        if (waited == 0) {
            throw std::runtime_error("the program wrote nothing for " +
                                     std::to_string(patience.count()) + " ms");
        }
        const ssize_t got =
            read(fd_, buffer_.data(), std::min<std::uint64_t>(most, buffer_.size()));
        if (got < 0) {
            throw std::runtime_error("reading the program's output failed");
        }
        const auto count = static_cast<std::size_t>(got);
        for (std::size_t at = 0; at < count; ++at, ++bytes_) {
            if (buffer_[at] != kTraceLine[bytes_ % kTraceLine.size()]) {
                throw std::runtime_error("the program wrote something other than its trace line, "
                                         "in line " +
                                         std::to_string(lines() + 1));
            }
        }
        return count;
    }

    int fd_;
    std::uint64_t bytes_ = 0;
    std::vector<char> buffer_ = std::vector<char>(std::size_t{1} << 16);
};

// Whether the process is blocked in a write to its standard output: /proc/PID/syscall names
// the system call a process is in, and its arguments, while it sleeps in one.
bool isWritingToStandardOutput(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    std::string fd;
    in >> number >> fd;
    return number == SYS_write && fd == "0x1";
}

// Waits until the program's writes into the pipe have stopped for good because the pipe is
// full: blocked in write(), with nothing read from or added to the pipe for a while.
void waitUntilBlockedWriting(pid_t pid, const Pipe& pipe)
{
    const auto deadline = Clock::now() + 120s;
    int quietChecks = 0;
    int unread = pipe.unread();
    while (quietChecks < 3) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("the program never blocked writing into its full pipe");
        }
        std::this_thread::sleep_for(10ms);
        const int now = pipe.unread();
        quietChecks = now == unread && isWritingToStandardOutput(pid) ? quietChecks + 1 : 0;
        unread = now;
    }
}

// cachegrind's count of instructions executed, from the "summary:" line of its output file.
double cachegrindSummary(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, 9, "summary: ") == 0) {
            return std::strtod(line.c_str() + 9, nullptr);
        }
    }
    throw std::runtime_error("cachegrind wrote no summary into " + path);
}

// One run under cachegrind: the instructions it executed and the idle turns among them.
struct Count {
    double instructions = 0;
    double turns = 0;
};

// Runs `binary` under cachegrind on an X server of its own, reads `lines` trace lines, lets the
// pipe fill until the program blocks writing, then ends it with SIGTERM and reads the rest.
Count countInstructions(const Programs& programs, const std::string& binary, std::uint64_t lines,
                        const std::string& name, const ScratchFolder& scratch)
{
    const std::string counts = scratch.file(name + ".cachegrind");
    const std::string log = scratch.file(name + ".log");
    support::PrivateXServer server;
    Pipe pipe;
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        throw std::runtime_error("cannot create " + log);
    }
    ChildOptions options;
    options.argv = {programs.valgrind,
                    "-q",
                    "--tool=cachegrind",
                    "--cache-sim=no",
                    "--branch-sim=no",
                    "--cachegrind-out-file=" + counts,
                    binary};
    options.environment = {{"DISPLAY", server.displayName()}, {"GALLIUM_DRIVER", "softpipe"}};
    options.out = Descriptor::from(pipe.writeEnd());
    options.err = Descriptor::from(logFd);
    ChildProcess child(options);
    pipe.closeWriteEnd();
    close(logFd);

    const auto failed = [&](const std::string& what) {
        return std::runtime_error(name + " under valgrind: " + what + "; valgrind said:\n" +
                                  support::readFile(log));
    };
    TraceReader reader(pipe);
    try {
        reader.readUntil(lines, 120s);
        waitUntilBlockedWriting(child.pid(), pipe);
        child.signal(SIGTERM);
        reader.readToEnd(Clock::now() + 60s);
    } catch (const std::runtime_error& error) {
        throw failed(error.what());
    }
    const std::optional<int> status = child.waitForExit(60s);
    if (!status) {
        throw failed("it did not end after SIGTERM");
    }
    if (!reader.endsWithWholeLine()) {
        throw failed("its output ends in a partial line");
    }
    // SIGTERM ends it, by default or through a handler of its own; anything else went wrong.
    if (WIFSIGNALED(*status) && WTERMSIG(*status) != SIGTERM) {
        throw failed("it ended with " + support::describeWaitStatus(*status));
    }
    return {cachegrindSummary(counts), static_cast<double>(reader.lines())};
}

// Instructions per idle turn of each program, Quorvane's and the baseline's, once per repeat.
// The four runs of a repeat run side by side: a count does not depend on what else runs.
std::pair<std::vector<double>, std::vector<double>>
instructionsPerTurn(const Programs& programs, int repeats, const ScratchFolder& scratch)
{
    std::pair<std::vector<double>, std::vector<double>> perTurn;
    for (int repeat = 0; repeat < repeats; ++repeat) {
        const auto start = [&](const std::string& binary, std::uint64_t lines,
                               const std::string& name) {
            return std::async(std::launch::async, countInstructions, std::cref(programs), binary,
                              lines, name + "-" + std::to_string(repeat), std::cref(scratch));
        };
        auto quorvaneShort = start(programs.quorvane, kShortRead, "quorvane-short");
        auto quorvaneLong = start(programs.quorvane, kLongRead, "quorvane-long");
        auto baselineShort = start(programs.baseline, kShortRead, "baseline-short");
        auto baselineLong = start(programs.baseline, kLongRead, "baseline-long");
        const auto difference = [](Count shorter, Count longer) {
            return (longer.instructions - shorter.instructions) / (longer.turns - shorter.turns);
        };
        const Count qs = quorvaneShort.get();
        const Count ql = quorvaneLong.get();
        const Count bs = baselineShort.get();
        const Count bl = baselineLong.get();
        perTurn.first.push_back(difference(qs, ql));
        perTurn.second.push_back(difference(bs, bl));
        std::fprintf(stderr,
                     "  repeat %d: quorvane %.0f and %.0f turns, %.3f instructions per turn; "
                     "baseline %.0f and %.0f turns, %.3f\n",
                     repeat + 1, qs.turns, ql.turns, perTurn.first.back(), bs.turns, bl.turns,
                     perTurn.second.back());
    }
    return perTurn;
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
    const auto deadline = Clock::now() + 20s;
    while (fileSize(path) == 0) {
        if (Clock::now() > deadline || !child.running()) {
            throw std::runtime_error("the program wrote no trace line");
        }
        std::this_thread::sleep_for(50us);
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

// One wall-clock run's figures.
struct Sample {
    double turnsPerSecond = 0;
    double residentKiB = 0;
    double writesPerTurn = 0;
};

// Idle turns and write calls are taken over the second that starts a quarter of a second after
// the first trace line.
Sample measure(const std::string& binary, const std::string& display, const std::string& path)
{
    const TracedRun run = startTraced(optionsFor(binary, display), path);
    ChildProcess& child = *run.child;

    Sample sample;
    std::this_thread::sleep_until(run.first + 250ms);
    const auto timeA = Clock::now();
    const auto bytesA = static_cast<double>(fileSize(path));
    const double writesA = procNumber(child.pid(), "io", "syscw");
    std::this_thread::sleep_until(run.start + 1s);
    sample.residentKiB = procNumber(child.pid(), "status", "VmRSS");
    std::this_thread::sleep_until(run.first + 1250ms);
    const auto timeB = Clock::now();
    const auto bytesB = static_cast<double>(fileSize(path));
    const double writesB = procNumber(child.pid(), "io", "syscw");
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
                          const std::string& display, const ScratchFolder& scratch)
{
    const std::string path = scratch.file("allocations.out");
    const std::string log = scratch.file("allocations.log");
    std::remove(log.c_str());
    ChildOptions options = optionsFor(binary, display);
    options.environment.emplace_back("LD_PRELOAD", programs.allocationCounter);
    options.environment.emplace_back("QUORVANE_ALLOCATION_LOG", log);
    const TracedRun run = startTraced(options, path);
    ChildProcess& child = *run.child;

    std::this_thread::sleep_until(run.first + 500ms);
    child.signal(SIGUSR1);
    const auto bytesA = static_cast<double>(fileSize(path));
    std::this_thread::sleep_until(run.first + 1500ms);
    child.signal(SIGUSR1);
    const auto bytesB = static_cast<double>(fileSize(path));
    std::this_thread::sleep_for(100ms);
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
    std::uint64_t turns = 0;
    double seconds = 0;
    // Resident pages one second after the first line; nothing if the soak was over by then.
    std::optional<double> pagesAfterOneSecond;
    double pagesAtEnd = 0;
};

// Runs the program until exactly `turns` trace lines have been read from its pipe (it has
// written a pipe's worth more by then), and takes its resident pages one second after the
// first line and at the end.
Soak soak(const std::string& binary, const std::string& display, std::uint64_t turns)
{
    Pipe pipe;
    ChildOptions options = optionsFor(binary, display);
    options.out = Descriptor::from(pipe.writeEnd());
    ChildProcess child(options);
    pipe.closeWriteEnd();

    Soak result;
    TraceReader reader(pipe);
    reader.readUntil(1, 20s);
    const Clock::time_point first = Clock::now();
    // Read in steps, so that the resident pages are taken close to one second.
    while (reader.lines() < turns) {
        reader.readUntil(std::min(turns, reader.lines() + 10'000), 20s);
        if (!result.pagesAfterOneSecond && Clock::now() >= first + 1s) {
            result.pagesAfterOneSecond = residentPages(child.pid());
        }
    }
    result.pagesAtEnd = residentPages(child.pid());
    result.seconds = seconds(Clock::now() - first);
    result.turns = reader.lines();
    return result;
}

// Measures both programs `runs` times, each program first in turn, so that the machine's drift
// falls on both alike; returns Quorvane's results and the baseline's, in the order taken, so
// that the i-th of each were taken one right after the other.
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

// One figure of both programs over the rounds (or repeats, or start-ups), the i-th values of
// the two taken together.
struct Series {
    std::vector<double> quorvane;
    std::vector<double> baseline;

    // Quorvane's value over the baseline's, round by round.
    std::vector<double> ratios() const
    {
        std::vector<double> result;
        for (std::size_t i = 0; i < quorvane.size(); ++i) {
            const double q = quorvane[i];
            const double b = baseline[i];
            result.push_back(b != 0 ? q / b
                                    : (q == 0 ? 1.0 : std::numeric_limits<double>::infinity()));
        }
        return result;
    }
};

Series fieldOf(const std::pair<std::vector<Sample>, std::vector<Sample>>& runs,
               double Sample::*field)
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

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

Spread spreadOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    const double median =
        values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    return {median, values.front(), values.back()};
}

// What a figure must do: its ratio at least or at most a limit, or Quorvane's value in every
// round within a tolerance of an exact count.
struct Bar {
    enum class Kind { RatioAtLeast, RatioAtMost, Exactly };
    Kind kind = Kind::Exactly;
    double limit = 0;
    double tolerance = 0;

    std::string text() const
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
};

std::string verdict(const Series& series, const Bar& bar)
{
    char text[160];
    if (bar.kind == Bar::Kind::Exactly) {
        const Spread values = spreadOf(series.quorvane);
        const bool met = std::abs(values.min - bar.limit) <= bar.tolerance &&
                         std::abs(values.max - bar.limit) <= bar.tolerance;
        return met ? "met" : "NOT MET";
    }
    const Spread ratio = spreadOf(series.ratios());
    const double margin = std::abs(bar.limit - 1.0);
    if (ratio.max - ratio.min >= margin) {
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

void printHeading()
{
    std::printf("%-36s %-9s %14s %14s %14s\n", "", "", "median", "min", "max");
}

// Three rows: each program's median, minimum and maximum, and the ratio's with the verdict.
void printFigure(const char* figure, const Series& series, const Bar& bar)
{
    const Spread quorvane = spreadOf(series.quorvane);
    const Spread baseline = spreadOf(series.baseline);
    const Spread ratio = spreadOf(series.ratios());
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f\n", figure, "quorvane", quorvane.median,
                quorvane.min, quorvane.max);
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f\n", "", "baseline", baseline.median, baseline.min,
                baseline.max);
    std::printf("%-36s %-9s %14.3f %14.3f %14.3f   bar %s: %s\n", "", "ratio", ratio.median,
                ratio.min, ratio.max, bar.text().c_str(), verdict(series, bar).c_str());
}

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
    const double growth = soaked.pagesAtEnd - *soaked.pagesAfterOneSecond;
    std::printf("resident pages %.0f one second after the first line, %.0f at the end: growth "
                "%.0f pages (bar: 0) %s\n",
                *soaked.pagesAfterOneSecond, soaked.pagesAtEnd, growth,
                growth == 0 ? "met" : "NOT MET");
}

void run(const Programs& programs, const Settings& settings)
{
    const ScratchFolder scratch;

    std::fprintf(stderr, "counting instructions under valgrind: %d repeats of 4 runs\n",
                 settings.repeats);
    const auto [quorvaneCounts, baselineCounts] =
        instructionsPerTurn(programs, settings.repeats, scratch);
    const Series instructions{quorvaneCounts, baselineCounts};

    const support::PrivateXServer server;
    const std::string& display = server.displayName();
    const std::string out = scratch.file("trace.out");
    std::fprintf(stderr, "%d rounds of a second or so each\n", settings.rounds);
    const auto samples = interleaved(settings.rounds, programs, [&](const std::string& binary) {
        return measure(binary, display, out);
    });
    std::fprintf(stderr, "%d start-ups of each\n", settings.startUps);
    const auto [quorvaneStarts, baselineStarts] =
        interleaved(settings.startUps, programs, [&](const std::string& binary) {
            return firstLineMilliseconds(binary, display, out);
        });
    std::fprintf(stderr, "counting heap allocations\n");
    const auto [quorvaneAllocations, baselineAllocations] =
        interleaved(1, programs, [&](const std::string& binary) {
            return allocationsPerTurn(binary, programs, display, scratch);
        });
    std::fprintf(stderr, "soak: %llu idle turns\n",
                 static_cast<unsigned long long>(settings.soakTurns));
    const Soak soaked = soak(programs.quorvane, display, settings.soakTurns);

    std::printf("Quorvane against the bare C GLUT baseline (bench/baseline.c)\n\n"
                "Counted, and judged. Instructions: under valgrind's cachegrind, on Mesa's "
                "softpipe, runs of\n%llu and %llu trace lines read; their difference in "
                "instructions over their difference in\nlines written; %d repeats. Write calls "
                "(in each round) and heap allocations (once): over one second.\n",
                static_cast<unsigned long long>(kShortRead),
                static_cast<unsigned long long>(kLongRead), settings.repeats);
    printHeading();
    printFigure("instructions per idle turn", instructions, {Bar::Kind::RatioAtMost, 1.005});
    printFigure("write calls per idle turn", fieldOf(samples, &Sample::writesPerTurn),
                {Bar::Kind::Exactly, 1, 0.005});
    printFigure("heap allocations per idle turn", {quorvaneAllocations, baselineAllocations},
                {Bar::Kind::Exactly, 0, 0});

    std::printf("\nWall clock and /proc, for information: %d interleaved rounds on one private "
                "Xvfb (Mesa's default\nrenderer), %d start-ups of each for the first line. "
                "Judged only where the ratio's spread over the\nrounds (max - min) is narrower "
                "than the bar's distance from 1.\n",
                settings.rounds, settings.startUps);
    printHeading();
    printFigure("idle turns per second", fieldOf(samples, &Sample::turnsPerSecond),
                {Bar::Kind::RatioAtLeast, 0.98});
    printFigure("ms from start to first trace line", {quorvaneStarts, baselineStarts},
                {Bar::Kind::RatioAtMost, 1.03});
    printFigure("resident KiB one second after start", fieldOf(samples, &Sample::residentKiB),
                {Bar::Kind::RatioAtMost, 1.01});
    std::printf("\n");
    printSoak(soaked);
}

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

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    constexpr std::uint64_t kMostRounds = 999'999;
    const auto at = [&](std::size_t index, std::uint64_t most) {
        return index < arguments.size() ? count(arguments[index], most) : std::nullopt;
    };
    const auto rounds = at(4, kMostRounds);
    const auto startUps = at(5, kMostRounds);
    const auto soakTurns = at(6, 999'999'999'999);
    const auto repeats = at(7, kMostRounds);
    if (arguments.size() != 8 || !rounds || !startUps || !soakTurns || !repeats) {
        std::fprintf(stderr, "usage: quorvane-bench QUORVANE BASELINE ALLOCATION_COUNTER.so ROUNDS "
                             "START_UPS SOAK_TURNS REPEATS\n(whole numbers from 1; scripts/bench "
                             "runs it: see scripts/bench --help)\n");
        return 2;
    }
    const std::optional<std::string> valgrind = support::findExecutable("valgrind");
    if (!valgrind) {
        std::fprintf(stderr, "quorvane-bench: valgrind is not on PATH (Debian's package: "
                             "valgrind)\n");
        return 1;
    }
    const Programs programs{arguments[1], arguments[2], arguments[3], *valgrind};
    const Settings settings{static_cast<int>(*rounds), static_cast<int>(*startUps), *soakTurns,
                            static_cast<int>(*repeats)};
    try {
        run(programs, settings);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quorvane-bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
