// quorvane-headless: shows what the program draws on a machine without a display.
//
//   quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS]
//                     [--replace-executables] [-- COMMAND...]
//
// Starts a private X server (Xvfb), runs COMMAND on it (by default the quorvane binary beside
// this tool), waits until the top-level window titled "Quorvane" has drawn its first frame,
// saves that frame as PNG, then stops the command, everything it started, and the server. The
// command runs in a PID namespace of its own where the kernel gives one, else under a subreaper
// of this tool's (namespaced_command.h), so that whatever it started, wherever that went, is
// ended once this tool ends, however it ends. The help in headless_options.cpp says the rest,
// as users see it with --help.

#include "atomic_replace.h"
#include "child_process.h"
#include "files.h"
#include "headless_options.h"
#include "namespaced_command.h"
#include "picture.h"
#include "program_facts.h"
#include "x_server.h"
#include "x_windows.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

using namespace oracle;
using namespace plumbing;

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

// Called by Xlib once the X connection is broken (the server ended or was killed): the first
// says nothing (the run says what happened), the second marks it and returns to the call that
// found it, where Xlib's own handlers would end this process by exit() and leave the temporary
// files behind.
int ignoreServerGone(Display* /*display*/)
{
    return 0;
}
void markServerGone(Display* /*display*/, void* gone)
{
    *static_cast<bool*>(gone) = true;
}

// The first frame of the window titled "Quorvane" on the connection `x` to the server `display`,
// or nothing if the command ended, the X server went away or the time ran out first (saying
// which), or a stop was asked for.
std::optional<Image> waitForFirstFrame(const XConnection& x, const std::string& display,
                                       NamespacedCommand& command, double timeoutSeconds)
{
    bool serverGone = false;
    XSetIOErrorHandler(ignoreServerGone);
    XSetIOErrorExitHandler(x.get(), markServerGone, &serverGone);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (stopSignal == 0) {
        if (const auto window = findTopLevelWindow(x.get(), std::string(kWindowTitle))) {
            if (auto image = capture(x.get(), *window); image && !isBlank(*image)) {
                return image;
            }
        }
        if (serverGone) {
            say("the X server " + display + " went away before the first frame");
            return std::nullopt;
        }
        if (const auto status = command.ended()) {
            const std::string pid = std::to_string(command.pid());
            say(command.initKilled()
                    ? "the init that held " + pid + " was killed before the first frame"
                    : pid + " ended with " + describeWaitStatus(*status) +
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
    // Connected before the command starts, so that the server's end, however early, is the
    // connection's to see.
    const XConnection x(server.displayName());

    ChildOptions child;
    child.argv = options.command;
    child.environment = {{"DISPLAY", server.displayName()}};
    child.out = Descriptor::from(trace.fd());
    child.err = Descriptor::from(2);
    // Stopped, also on the way out of an exception, before the server, which its clients must
    // not see go.
    NamespacedCommand command(child);

    const std::optional<Image> frame =
        waitForFirstFrame(x, server.displayName(), command, options.timeoutSeconds);
    command.stop();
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
