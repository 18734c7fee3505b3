// quorvane-headless: shows what the program draws on a machine without a display.
//
//   quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS] [-- COMMAND...]
//
// Starts a private X server (Xvfb), runs COMMAND on it (by default the quorvane binary beside
// this tool), waits until the top-level window titled "Quorvane" has drawn its first frame,
// saves that frame as PNG, then stops the command, everything it started, and the server.
// The usage text below says the rest, as users see it with --help.

#include "child_process.h"
#include "files.h"
#include "picture.h"
#include "pipe.h"
#include "processes.h"
#include "waiting.h"
#include "x_server.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace support;

namespace {

constexpr const char* kUsage =
    "usage: quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS]"
    " [-- COMMAND...]\n";

constexpr const char* kHelp =
    "Runs COMMAND (by default the quorvane binary beside this tool) on a private X server\n"
    "(Xvfb), with its standard output going to the trace file, saves the first frame of its\n"
    "window titled \"Quorvane\" as PNG, then stops it and the server.\n"
    "\n"
    "  --picture FILE.png  where the frame goes (default quorvane.png): a file, not a folder,\n"
    "                      in a folder that is there\n"
    "  --trace FILE        where the command's standard output goes (default quorvane.trace);\n"
    "                      not the picture's file\n"
    "  --timeout SECONDS   how long to wait for the frame: a plain number such as 15 or 2.5,\n"
    "                      above 0 and at most 3600 (default 15)\n"
    "\n"
    "Prints the picture's path and how many trace lines were written meanwhile, like every\n"
    "message of its own, on standard error.\n"
    "\n"
    "What it stops: the command and every process descended from it, in whatever process\n"
    "group or session it put itself (this tool is their subreaper, so they stay its\n"
    "descendants when their parents end): SIGTERM, then SIGKILL for what is left after 2 s;\n"
    "then the X server. Processes the command had another running program start for it (a\n"
    "D-Bus or systemd service, say) are not its descendants and are not stopped. Should this\n"
    "tool be killed by SIGKILL, the kernel sends the command and the server SIGTERM, and a\n"
    "watching process of this tool's kills everything still in the command's session, which\n"
    "leaves only what moved to a session of its own.\n"
    "\n"
    "Exit status: 0 once the picture is saved; 1 with a message if it could not be; 2 for a\n"
    "wrong command line, before anything is started or touched. SIGINT, SIGTERM and SIGHUP\n"
    "(Ctrl-C, kill, a closed terminal) stop everything first, then end this tool by the same\n"
    "signal; they reach this tool alone, not the server or the command.\n";

// Longer than any first frame takes, even under valgrind on a loaded machine.
constexpr double kLongestTimeout = 3600.0;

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

void say(const std::string& message)
{
    std::cerr << "quorvane-headless: " << message << "\n";
}

// The quorvane binary in the folder this tool runs from.
std::string programBesideThisTool()
{
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return self.substr(0, self.rfind('/') + 1) + "quorvane";
}

// --timeout's value: digits with at most one decimal point, above 0 and at most an hour. No
// sign, exponent, "inf" or "nan": those are no sensible number of seconds to wait.
std::optional<double> parseSeconds(const std::string& text)
{
    const bool plain = text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 &&
                       text.find_first_of("0123456789") != std::string::npos;
    if (!plain) {
        return std::nullopt;
    }
    const double seconds = std::strtod(text.c_str(), nullptr);
    // Said as the range it must lie in, so that NaN lies outside it.
    const bool inRange = seconds > 0.0 && seconds <= kLongestTimeout;
    if (!inRange) {
        return std::nullopt;
    }
    return seconds;
}

// Whether two paths name one file: the same file now (a hard link, a symbolic link, another
// spelling), or the same place once created.
bool sameFile(const std::string& one, const std::string& other)
{
    namespace fs = std::filesystem;
    std::error_code error;
    if (fs::equivalent(one, other, error)) {
        return true;
    }
    const fs::path first = fs::weakly_canonical(one, error);
    const bool known = !error;
    const fs::path second = fs::weakly_canonical(other, error);
    return one == other || (known && !error && first == second);
}

// Why the options cannot be used, or nothing.
std::optional<std::string> problemWith(const Options& options)
{
    struct stat picture = {};
    if (stat(options.picture.c_str(), &picture) == 0 && !S_ISREG(picture.st_mode)) {
        return "--picture " + options.picture + " is there and is not a file";
    }
    const std::filesystem::path folder = std::filesystem::path(options.picture).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        return "--picture " + options.picture + ": no folder " + folder.string();
    }
    if (sameFile(options.picture, options.trace)) {
        return "--picture and --trace name the same file: " + options.picture;
    }
    return std::nullopt;
}

// The options, or nothing once it has said what is wrong with them (status 2) or printed the
// help (status 0).
std::optional<Options> parse(int argc, char** argv, int& status)
{
    Options options;
    int i = 1;
    status = 2;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--") {
            ++i;
            break;
        }
        if (argument == "--help") {
            std::cout << kUsage << "\n" << kHelp;
            status = 0;
            return std::nullopt;
        }
        if (argument == "--picture" && hasValue) {
            options.picture = argv[++i];
        } else if (argument == "--trace" && hasValue) {
            options.trace = argv[++i];
        } else if (argument == "--timeout" && hasValue) {
            const auto seconds = parseSeconds(argv[++i]);
            if (!seconds) {
                say(std::string("--timeout takes a number of seconds above 0 and at most 3600,"
                                " such as 15 or 2.5, not ") +
                    argv[i]);
                std::cerr << kUsage;
                return std::nullopt;
            }
            options.timeoutSeconds = *seconds;
        } else {
            say("unknown option or missing value: " + argument);
            std::cerr << kUsage;
            return std::nullopt;
        }
    }
    if (const auto problem = problemWith(options)) {
        say(*problem);
        return std::nullopt;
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
        if (const auto window = findTopLevelWindow(x.get(), "Quorvane")) {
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
    // A failed run leaves no picture of an earlier one behind; the path is a file or nothing.
    unlink(options.picture.c_str());
    const PrivateXServer server;

    ChildOptions child;
    child.argv = options.command;
    child.environment = {{"DISPLAY", server.displayName()}};
    child.out = Descriptor::from(trace);
    child.err = Descriptor::from(2);
    // Out of the terminal's reach (its signals are this tool's to handle), and findable by
    // its session should this tool be killed.
    child.newSession = true;
    ChildProcess command(child);
    close(trace);
    const Warden warden(command.pid());

    std::optional<Image> frame;
    try {
        frame = waitForFirstFrame(server.displayName(), command, options.timeoutSeconds);
    } catch (...) {
        stopCommand(command, {server.pid(), warden.pid()});
        throw;
    }
    stopCommand(command, {server.pid(), warden.pid()});
    if (!frame) {
        return 1;
    }
    std::string error;
    if (!writePng(options.picture, *frame, error)) {
        throw std::runtime_error("cannot write " + options.picture + ": " + error);
    }
    std::cerr << "picture: " << options.picture << "\n"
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
