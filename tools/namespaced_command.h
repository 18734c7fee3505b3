// A command run so that nothing it starts can outlive it: in a PID namespace of its own where the
// kernel gives one (once a PID namespace's first process, its init, ends, the kernel kills every
// process in it), and under a subreaper of this tool's where it does not.
#pragma once

#include "child_process.h"

#include <sys/types.h>

#include <optional>
#include <string>

// The command runs as the only child of an init of this tool's own, in a new session (out of a
// terminal's reach), which reaps what is orphaned. Where the kernel gives one, the init is PID 1
// of a new PID namespace. Where it does not (some containers' seccomp profiles, a user inside a
// chroot, a limit of no user namespaces), the init is a plain child of this process and the
// child subreaper of all the command starts, and finds it as its descendants in /proc and as the
// command's process group: this process then says in one line on standard error what that
// cannot promise.
//
// When this process stops it, or ends however it ends (SIGKILL too: the kernel then closes the
// socket the init watches), the init sends every process the command started SIGTERM, SIGKILL
// after 2 s to what is left, and ends; in a namespace, the kernel ends the rest with it. While
// this process is stopped (SIGSTOP, Ctrl-Z), the init keeps all of them stopped, and continues
// them with it.
//
// Without the privilege to make a PID namespace (a user other than root), the namespace is made
// within a user namespace of its own, in which this process's user and group IDs stand for
// themselves: the command's files and X connections are its user's, as outside.
//
// Why an init of this tool's own, and not Debian's tini under util-linux's `unshare --pid --fork
// --kill-child` (tini 0.19, util-linux 2.38), each shown by a test in headless_tests.cpp that
// fails under them:
//   - tini ends once its child has, and the kernel then ends its namespace: a command that
//     starts the program and returns at once would take the program with it, and without a
//     namespace (`tini -s`) would leave what it started running
//     (ReturnsAtOnce.TheRunWaitsOnWhatItStarted);
//   - tini passes signals to its child or the child's process group only, and nothing of it
//     outlives a SIGKILL of this tool to find the rest: without a namespace, what went into a
//     session of its own or ignores SIGTERM runs on (Cleanup.NothingOfTheCommandIsLeftAfterTheRun
//     and Killed.NothingIsLeftOnceTheRunnerIsKilled, where the kernel refuses a namespace);
//   - no tool follows another process's SIGSTOP, which cannot be caught: only a process that
//     watches this one's state can pass it on (StoppedRunner.StopsAndContinuesTheCommandWithIt);
//   - `unshare --fork` ignores SIGTERM and SIGINT and passes no signal on, and ends with exit
//     status 1 where its child was killed by SIGKILL, so that its status cannot tell a killed
//     init from a command that failed (Init.ItsDeathIsNoticedAtOnce).
class NamespacedCommand {
public:
    // Starts `options.argv` as ChildProcess does, with the same options (`newSession` aside: the
    // init has a session of its own). Throws std::runtime_error, saying why, if the command
    // cannot be started.
    explicit NamespacedCommand(const plumbing::ChildOptions& options);
    ~NamespacedCommand();
    NamespacedCommand(const NamespacedCommand&) = delete;
    NamespacedCommand& operator=(const NamespacedCommand&) = delete;

    // The command's PID, as this process sees it.
    pid_t pid() const { return pid_; }
    // The command's wait status once it, and every process it started, have ended (a command
    // that starts the program and returns at once has not ended while the program runs); does
    // not wait. If the init is killed, nothing more can be known: then a status of SIGKILL, and
    // initKilled() says so.
    std::optional<int> ended();
    bool initKilled() const { return initKilled_; }
    // Ends everything the command started as above and returns once the init is gone.
    void stop();

private:
    // Starts the init, in a namespace of its own if `ownNamespace`, and the command through it.
    // Returns false, saying why in `refusal`, where the kernel refuses the namespace.
    bool start(const plumbing::ChildOptions& options, bool ownNamespace, std::string& refusal);

    pid_t init_ = -1;
    int socket_ = -1;  // ours of the pair of sockets we and the init talk over
    pid_t pid_ = -1;
    std::optional<int> status_;
    bool initKilled_ = false;
};
