// Rounds, start-ups and the soak, timed by the wall clock and read from /proc. Each program's
// standard error goes to a file, so that a run that fails can say how the program ended and
// what it wrote there.

#include "wall_clock.h"

#include "child_process.h"
#include "files.h"
#include "proc_reads.h"
#include "program_facts.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using plumbing::ChildOptions;
using plumbing::ChildProcess;
using plumbing::Descriptor;

constexpr auto kLineBytes = static_cast<double>(oracle::kTraceLine.size());
// How long a program may take from its start to its first trace line.
constexpr auto kFirstLinePatience = 20s;

double seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// A measured program, started with its standard output to `out` and its standard error to a
// file of the scratch folder; stopped on destruction.
class Measured {
public:
    Measured(const std::string& binary, const std::string& display, int out,
             const plumbing::ScratchFolder& scratch)
        : errorsPath_(scratch.file("errors.log"))
    {
        const plumbing::FileDescriptor errors = plumbing::createFile(errorsPath_);
        ChildOptions options;
        options.argv = {binary};
        options.environment = {{"DISPLAY", display}};
        options.out = Descriptor::from(out);
        options.err = Descriptor::from(errors.get());
        child_ = std::make_unique<ChildProcess>(options);
    }

    ChildProcess& child() { return *child_; }

    // `what` went wrong: said with how the program ended, if it has, and what it wrote on its
    // standard error.
    std::runtime_error failure(const std::string& what)
    {
        const std::optional<int> status = child_->waitForExit(100ms);
        const std::string ended =
            status ? "it ended with " + plumbing::describeWaitStatus(*status) : "it still ran";
        const std::string errors = plumbing::readFile(errorsPath_);
        return std::runtime_error(what + "; " + ended +
                                  (errors.empty() ? " and wrote nothing on standard error"
                                                  : ", and wrote on standard error:\n" + errors));
    }

    // A field of /proc/PID/status or /proc/PID/io, such as "VmRSS" or "syscw", as a number.
    double procNumber(const std::string& file, const std::string& field)
    {
        const auto text = plumbing::procField(child_->pid(), file, field);
        if (!text) {
            throw failure("no " + field + " in /proc/PID/" + file);
        }
        return std::strtod(text->c_str(), nullptr);
    }

    double residentPages() const
    {
        std::ifstream in("/proc/" + std::to_string(child_->pid()) + "/statm");
        double size = 0;
        double resident = 0;
        in >> size >> resident;
        return resident;
    }

private:
    std::string errorsPath_;
    std::unique_ptr<ChildProcess> child_;
};

// Waits until the file has its first byte; returns when that was seen.
Clock::time_point waitForFirstLine(const std::string& path, Measured& program)
{
    const auto deadline = Clock::now() + kFirstLinePatience;
    while (fileSize(path) == 0) {
        if (!program.child().running() && fileSize(path) == 0) {
            throw program.failure("the program wrote no trace line");
        }
        if (Clock::now() > deadline) {
            throw program.failure("the program wrote no trace line in " +
                                  std::to_string(kFirstLinePatience.count()) + " s");
        }
        std::this_thread::sleep_for(50us);
    }
    return Clock::now();
}

// A program started with its standard output to a file, once its first trace line is there.
struct TracedRun {
    TracedRun(const std::string& binary, const std::string& display, const std::string& path,
              const plumbing::ScratchFolder& scratch)
        : out(plumbing::createFile(path)), start(Clock::now()),
          program(binary, display, out.get(), scratch), first(waitForFirstLine(path, program))
    {
    }

    plumbing::FileDescriptor out;
    Clock::time_point start;
    Measured program;
    Clock::time_point first;
};

}  // namespace

// Idle turns and write calls are taken over the second that starts a quarter of a second after
// the first trace line; the resident memory one second after the start.
Sample measureRound(const std::string& binary, const std::string& display,
                    const plumbing::ScratchFolder& scratch)
{
    const std::string path = scratch.file("trace.out");
    TracedRun run(binary, display, path, scratch);
    Measured& program = run.program;

    Sample sample;
    std::this_thread::sleep_until(run.first + 250ms);
    const auto timeA = Clock::now();
    const auto bytesA = static_cast<double>(fileSize(path));
    const double writesA = program.procNumber("io", "syscw");
    std::this_thread::sleep_until(run.start + 1s);
    sample.residentKiB = program.procNumber("status", "VmRSS");
    std::this_thread::sleep_until(run.first + 1250ms);
    const auto timeB = Clock::now();
    const auto bytesB = static_cast<double>(fileSize(path));
    const double writesB = program.procNumber("io", "syscw");
    program.child().stop();

    const double turns = (bytesB - bytesA) / kLineBytes;
    sample.turnsPerSecond = turns / seconds(timeB - timeA);
    sample.writesPerTurn = (writesB - writesA) / turns;
    return sample;
}

double firstLineMilliseconds(const std::string& binary, const std::string& display,
                             const plumbing::ScratchFolder& scratch)
{
    TracedRun run(binary, display, scratch.file("trace.out"), scratch);
    run.program.child().stop();
    return 1000.0 * seconds(run.first - run.start);
}

Soak soak(const std::string& binary, const std::string& display, std::uint64_t turns,
          const plumbing::ScratchFolder& scratch)
{
    plumbing::Pipe pipe;
    Measured program(binary, display, pipe.writeEnd(), scratch);
    pipe.closeWriteEnd();

    Soak result;
    TraceReader reader(pipe);
    try {
        reader.readUntil(1, kFirstLinePatience);
        const Clock::time_point first = Clock::now();
        // Read in steps, so that the resident pages are taken close to one second.
        while (reader.lines() < turns) {
            reader.readUntil(std::min(turns, reader.lines() + 10'000), 20s);
            if (!result.pagesAfterOneSecond && Clock::now() >= first + 1s) {
                result.pagesAfterOneSecond = program.residentPages();
            }
        }
        result.pagesAtEnd = program.residentPages();
        result.seconds = seconds(Clock::now() - first);
    } catch (const std::runtime_error& error) {
        throw program.failure(error.what());
    }
    result.turns = reader.lines();
    return result;
}

}  // namespace bench
