// quorvane-headless: shows what the program draws on a machine without a display.
//
//   quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS]
//                     [--replace-executables] [-- COMMAND...]
//
// Starts a private X server (Xvfb), runs COMMAND on it (by default the quorvane binary beside
// this tool), waits until the top-level window titled "Quorvane" has drawn its first frame,
// saves that frame as PNG, then stops the command, everything it started, and the server.
// The help in headless_options.cpp says the rest, as users see it with --help.

#include "child_process.h"
#include "files.h"
#include "headless_options.h"
#include "picture.h"
#include "pipe.h"
#include "processes.h"
#include "program_facts.h"
#include "replacement.h"
#include "waiting.h"
#include "x_server.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

volatile sig_atomic_t stopSignal = 0;

void requestStop(int signal)
{
    stopSignal = signal;
}

void say(const std::string& message)
{
    std::cerr << "quorvane-headless: " << message << "\n";
}

// True for the contents of a window before its first frame: every pixel the window's
// background. A frame of the program has two colours.
bool isBlank(const Image& image)
{
    return std::all_of(image.pixels.begin(), image.pixels.end(),
                       [&](const Rgb& pixel) { return pixel == image.pixels.front(); });
}

// Ends the command and every process descended from it, wherever they went: SIGTERM, then
// SIGKILL for what is left after two seconds, each by its PID. Since this tool is their
// subreaper, a process whose parent has ended is still among its descendants, and it reaps
// them. The X server and the warden are spared, to be stopped after them.
void stopCommand(ChildProcess& command, const std::vector<pid_t>& spared)
{
    std::vector<pid_t> kept = spared;
    kept.push_back(command.pid());
    const auto left = [&] {
        command.running();  // reaps it once it has ended
        reapEndedChildren(kept);
        return descendantsOf(getpid(), spared);
    };
    for (const int signal : {SIGTERM, SIGKILL}) {
        std::set<pid_t> told;  // a process gets each signal once, however often it is seen
        waitUntil(
            [&] {
                const std::vector<pid_t> pids = left();
                for (const pid_t pid : pids) {
                    if (told.insert(pid).second) {
                        kill(pid, signal);
                    }
                }
                return pids.empty();
            },
            std::chrono::seconds(2));
    }
}

// A process of this tool's own that outlives it, should it be killed (SIGKILL gives it no
// chance to clean up): it waits for this tool to say that all is stopped, and if this tool
// ends without saying so, it kills everything in the command's session.
class Warden {
public:
    explicit Warden(pid_t session) : pid_(fork())
    {
        if (pid_ == 0) {
            told_.closeWriteEnd();
            watch(told_.readEnd(), session);
        }
        told_.closeReadEnd();
        if (pid_ < 0) {
            throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        }
    }
    ~Warden()
    {
        // A failure shows as the end of the pipe: then it kills.
        (void)write(told_.writeEnd(), "", 1);
        told_.closeWriteEnd();
        waitpid(pid_, nullptr, 0);
    }
    Warden(const Warden&) = delete;
    Warden& operator=(const Warden&) = delete;

    pid_t pid() const { return pid_; }

private:
    [[noreturn]] static void watch(int told, pid_t session)
    {
        setpgid(0, 0);  // out of the terminal's reach, as the X server is
        char byte = 0;
        ssize_t got = 0;
        do {
            got = read(told, &byte, 1);
        } while (got < 0 && errno == EINTR);
        if (got != 1) {
            waitUntil(
                [&] {
                    const std::vector<pid_t> members = sessionMembers(session);
                    for (const pid_t pid : members) {
                        kill(pid, SIGKILL);
                    }
                    return members.empty();
                },
                std::chrono::seconds(2));
        }
        _exit(0);
    }

    Pipe told_;  // the warden reads, this tool writes a byte once all is stopped
    pid_t pid_;  // forked once told_ is made, for both to have it
};

// The first frame of the window titled "Quorvane", or nothing if the command ended or the time
// ran out first (saying which), or a stop was asked for.
std::optional<Image> waitForFirstFrame(const std::string& display, ChildProcess& command,
                                       double timeoutSeconds)
{
    const XConnection x(display);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (stopSignal == 0) {
        if (const auto window = findTopLevelWindow(x.get(), std::string(kWindowTitle))) {
            if (auto image = capture(x.get(), *window); image && !isBlank(*image)) {
                return image;
            }
        }
        if (const auto status = command.waitForExit(std::chrono::milliseconds(0))) {
            say(std::to_string(command.pid()) + " ended with " + describeWaitStatus(*status) +
                " before its first frame");
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "quorvane-headless: no window \"" << kWindowTitle
                      << "\" drew a frame within " << timeoutSeconds << " s\n";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

// Runs the command until its first frame, then stops everything. The picture and the trace
// take the places of the old files only once both are whole; until then, and on any failure or
// stop, the old ones stay and the temporary files go.
int run(const HeadlessOptions& options)
{
    Replacement trace(options.trace);
    Replacement picture(options.picture);
    const PrivateXServer server;

    ChildOptions child;
    child.argv = options.command;
    child.environment = {{"DISPLAY", server.displayName()}};
    child.out = Descriptor::from(trace.fd());
    child.err = Descriptor::from(2);
    // Out of the terminal's reach (its signals are this tool's to handle), and findable by
    // its session should this tool be killed.
    child.newSession = true;
    ChildProcess command(child);
    const Warden warden(command.pid());

    std::optional<Image> frame;
    try {
        frame = waitForFirstFrame(server.displayName(), command, options.timeoutSeconds);
    } catch (...) {
        stopCommand(command, {server.pid(), warden.pid()});
        throw;
    }
    stopCommand(command, {server.pid(), warden.pid()});
    if (!frame || stopSignal != 0) {
        return 1;
    }
    std::string error;
    if (!writePng(picture.temporaryPath(), *frame, error)) {
        throw std::runtime_error("cannot write " + picture.temporaryPath() + ": " + error);
    }
    // Counted from the file, a block at a time: the trace may be larger than the memory.
    const auto lines = countLines(trace.fd(), [] { return stopSignal != 0; });
    if (!lines) {
        if (stopSignal != 0) {
            return 1;
        }
        throw std::runtime_error("cannot read " + trace.temporaryPath() + ": " +
                                 std::strerror(errno));
    }
    picture.replace();
    trace.replace();
    std::cerr << "picture: " << options.picture << "\n"
              << "trace lines written meanwhile: " << *lines << " (in " << options.trace << ")\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    const auto options = parseHeadlessOptions(argc, argv, status);
    if (!options) {
        return status;
    }
    struct sigaction action = {};
    action.sa_handler = requestStop;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // What the command starts stays a descendant of this tool even when its parent ends.
    prctl(PR_SET_CHILD_SUBREAPER, 1);

    try {
        status = run(*options);
    } catch (const std::exception& error) {
        if (stopSignal == 0) {
            say(error.what());
        }
        status = 1;
    }
    // Everything started is stopped by now; end as the signal would have ended this tool.
    if (stopSignal != 0) {
        signal(stopSignal, SIG_DFL);
        raise(stopSignal);
    }
    return status;
}
