// quorvane-with-x-server: runs a command with DISPLAY naming a private X server, the same Xvfb
// every tool and test here starts (plumbing/x_server.h), and stops the server once the command
// has ended. For what must draw on a display that nobody sees: Firefox, whose headless mode has
// no WebGL, in the web page's checks.
//
//   quorvane-with-x-server COMMAND [ARGUMENT...]
//
// The command keeps this tool's standard input, output and error, and its process group, so
// that Ctrl-C reaches it as it would without the tool. SIGINT, SIGTERM and SIGHUP sent to the
// tool are passed on to the command, which is waited for; the server, in a process group of
// its own, outlives it, so that no X client of the command loses its server first. If this
// tool is killed, the kernel sends both SIGTERM (their parent's death signal).
// Exit status: the command's, or 128 + N for a command ended by signal N; after a signal to the
// tool, the tool ends by that signal once the server is stopped; 127 if the server or the
// command cannot be started; 2 for a wrong command line.

#include "child_process.h"
#include "x_server.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <optional>
#include <string>

namespace {

constexpr const char* kUsage =
    "usage: quorvane-with-x-server COMMAND [ARGUMENT...]\n"
    "Runs COMMAND with DISPLAY naming a private X server (Xvfb), and stops the server once\n"
    "COMMAND has ended. SIGINT, SIGTERM and SIGHUP are passed on to COMMAND. Exit status:\n"
    "COMMAND's (128 + N if signal N ended it), 127 if the server or COMMAND cannot start,\n"
    "2 for a wrong command line.\n";

// The signals this tool passes on to the command.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

pid_t toolPid = 0;  // set before any signal is caught
volatile std::sig_atomic_t commandPid = 0;
volatile std::sig_atomic_t endingSignal = 0;

// Called on SIGINT, SIGTERM or SIGHUP: passes it on to the command, and remembers it. In the
// command's process before it has become the command, which inherits this handler until it
// runs the command, the signal ends it as it would end the command.
void passOn(int number)
{
    if (getpid() != toolPid) {
        signal(number, SIG_DFL);
        raise(number);
        return;
    }
    endingSignal = number;
    if (commandPid > 0) {
        kill(static_cast<pid_t>(commandPid), number);
    }
}

void catchEndingSignals()
{
    toolPid = getpid();
    struct sigaction action = {};
    action.sa_handler = passOn;
    sigemptyset(&action.sa_mask);
    for (const int number : kEndingSignals) {
        sigaction(number, &action, nullptr);
    }
}

// Holds back the ending signals (`how` SIG_BLOCK) or lets them in again (SIG_UNBLOCK).
void holdEndingSignals(int how)
{
    sigset_t signals;
    sigemptyset(&signals);
    for (const int number : kEndingSignals) {
        sigaddset(&signals, number);
    }
    sigprocmask(how, &signals, nullptr);
}

// Runs the command (argv's `count` words from `command`) on the server until it ends; returns
// its wait status.
int runOn(const plumbing::PrivateXServer& server, char** command, int count)
{
    plumbing::ChildOptions options;
    options.argv.assign(command, command + count);
    options.environment = {{"DISPLAY", server.displayName()}};
    options.in = plumbing::Descriptor::from(0);
    options.out = plumbing::Descriptor::from(1);
    options.err = plumbing::Descriptor::from(2);
    plumbing::ChildProcess child(options);
    // A signal that came while the command started found no PID to pass it on to: it is
    // passed on now. Signals are held back meanwhile, so that none is passed on twice.
    holdEndingSignals(SIG_BLOCK);
    commandPid = child.pid();
    if (endingSignal != 0) {
        child.signal(endingSignal);
    }
    holdEndingSignals(SIG_UNBLOCK);
    std::optional<int> status;
    while (!status) {
        status = child.waitForExit(std::chrono::milliseconds(100));
    }
    commandPid = 0;
    return *status;
}

// This tool's exit status for the command's wait status.
int statusFor(int waitStatus)
{
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    return WIFSIGNALED(waitStatus) ? 128 + WTERMSIG(waitStatus) : 127;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || std::string(argv[1]) == "--help") {
        (argc < 2 ? std::cerr : std::cout) << kUsage;
        return argc < 2 ? 2 : 0;
    }
    catchEndingSignals();
    int status = 127;
    try {
        const plumbing::PrivateXServer server;
        // A signal that came while the server started leaves the command unstarted.
        if (endingSignal == 0) {
            status = statusFor(runOn(server, argv + 1, argc - 1));
        }
    } catch (const std::exception& error) {
        std::cerr << "quorvane-with-x-server: " << error.what() << "\n";
    }
    // The server is stopped by now, whatever ended the command.
    if (endingSignal != 0) {
        signal(endingSignal, SIG_DFL);
        raise(endingSignal);
    }
    return status;
}
