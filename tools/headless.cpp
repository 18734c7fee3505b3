// quorvane-headless: shows what the program draws on a machine without a display.
//
//   quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS] [-- COMMAND...]
//
// Starts a private X server (Xvfb), runs COMMAND on it (by default the quorvane binary beside
// this tool) with its standard output going to the trace file, waits until the top-level window
// titled "Quorvane" has drawn its first frame, saves that frame as PNG, then stops the command,
// whatever it started, and the server. Prints the picture's path and how many trace lines were
// written meanwhile. Exit status: 0 once the picture is saved; 1 with a message on standard
// error if it could not be; 2 for a wrong command line. SIGINT, SIGTERM and SIGHUP stop
// everything first, then end this tool by the same signal.

#include "child_process.h"
#include "picture.h"
#include "x_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

struct Options {
    std::string picture = "quorvane.png";
    std::string trace = "quorvane.trace";
    double timeoutSeconds = 15.0;
    std::vector<std::string> command;
};

volatile sig_atomic_t stopSignal = 0;

void requestStop(int signal)
{
    stopSignal = signal;
}

int usage(const std::string& problem)
{
    std::cerr << "quorvane-headless: " << problem << "\n"
              << "usage: quorvane-headless [--picture FILE.png] [--trace FILE]"
                 " [--timeout SECONDS] [-- COMMAND...]\n";
    return 2;
}

// The quorvane binary in the folder this tool runs from.
std::string programBesideThisTool()
{
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return self.substr(0, self.rfind('/') + 1) + "quorvane";
}

std::optional<Options> parse(int argc, char** argv, int& status)
{
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "--picture" && hasValue) {
            options.picture = argv[++i];
        } else if (argument == "--trace" && hasValue) {
            options.trace = argv[++i];
        } else if (argument == "--timeout" && hasValue) {
            char* end = nullptr;
            options.timeoutSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.timeoutSeconds > 0.0)) {
                status = usage("--timeout takes a number of seconds above 0");
                return std::nullopt;
            }
        } else {
            status = usage("unknown option or missing value: " + argument);
            return std::nullopt;
        }
    }
    options.command.assign(argv + i, argv + argc);
    if (options.command.empty()) {
        options.command = {programBesideThisTool()};
    }
    return options;
}

// True for the contents of a window before its first frame: every pixel the window's
// background. A frame of the program has two colours.
bool isBlank(const Image& image)
{
    return std::all_of(image.pixels.begin(), image.pixels.end(),
                       [&](const Rgb& pixel) { return pixel == image.pixels.front(); });
}

// Ends the command and everything it started in its process group: SIGTERM, then SIGKILL for
// what is left after two seconds. Each by its PID.
void stopGroup(ChildProcess& command)
{
    const pid_t group = command.pid();
    command.stop();
    for (const int signal : {SIGTERM, SIGKILL}) {
        for (const pid_t pid : groupMembers(group)) {
            kill(pid, signal);
        }
        waitUntil([&] { return groupMembers(group).empty(); }, std::chrono::seconds(2));
    }
}

// The first frame of the window titled "Quorvane", or nothing if the command ended or the time
// ran out first (saying which), or a stop was asked for.
std::optional<Image> waitForFirstFrame(const std::string& display, ChildProcess& command,
                                       double timeoutSeconds)
{
    XConnection x(display);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeoutSeconds));
    while (stopSignal == 0) {
        if (const auto window = findTopLevelWindow(x.get(), "Quorvane")) {
            if (auto image = capture(x.get(), *window); image && !isBlank(*image)) {
                return image;
            }
        }
        if (const auto status = command.waitForExit(std::chrono::milliseconds(0))) {
            std::cerr << "quorvane-headless: " << command.pid() << " ended with "
                      << describeWaitStatus(*status) << " before its first frame\n";
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            std::cerr << "quorvane-headless: no window \"Quorvane\" drew a frame within "
                      << timeoutSeconds << " s\n";
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

long countLines(const std::string& path)
{
    const std::string text = readFile(path);
    return static_cast<long>(std::count(text.begin(), text.end(), '\n'));
}

int run(const Options& options)
{
    const int trace = open(options.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (trace < 0) {
        throw std::runtime_error("cannot write " + options.trace + ": " + std::strerror(errno));
    }
    std::remove(options.picture.c_str());
    PrivateXServer server;

    ChildOptions child;
    child.argv = options.command;
    child.environment = {{"DISPLAY", server.displayName()}};
    child.out = Descriptor::from(trace);
    child.err = Descriptor::from(2);
    child.newProcessGroup = true;  // so that whatever the command starts can be stopped with it
    ChildProcess command(child);
    close(trace);

    const auto frame = waitForFirstFrame(server.displayName(), command, options.timeoutSeconds);
    stopGroup(command);
    if (!frame) {
        return 1;
    }
    std::string error;
    if (!writePng(options.picture, *frame, error)) {
        throw std::runtime_error("cannot write " + options.picture + ": " + error);
    }
    std::cout << "picture: " << options.picture << "\n"
              << "trace lines written meanwhile: " << countLines(options.trace) << " (in "
              << options.trace << ")\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    const auto options = parse(argc, argv, status);
    if (!options) {
        return status;
    }
    struct sigaction action {};
    action.sa_handler = requestStop;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }

    try {
        status = run(*options);
    } catch (const std::exception& error) {
        if (stopSignal == 0) {
            std::cerr << "quorvane-headless: " << error.what() << "\n";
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
