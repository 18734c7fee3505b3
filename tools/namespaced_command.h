// A command run in a PID namespace of its own, so that nothing it starts can outlive it: once a
// PID namespace's first process (its init) ends, the kernel kills every process in it.
#pragma once

#include "child_process.h"

#include <sys/types.h>

#include <optional>

// The command runs as the only child of an init of this tool's own: PID 1 of a new PID
// namespace, in a new session (out of a terminal's reach), which reaps what is orphaned in it.
// When this process stops it, or ends however it ends (SIGKILL too: the kernel then closes the
// socket the init watches), the init sends every process in the namespace SIGTERM, SIGKILL
// after 2 s to what is left, and ends; the kernel ends the rest with it.
//
// Without the privilege to make a PID namespace (a user other than root), the namespace is made
// within a user namespace of its own, in which this process's user and group IDs stand for
// themselves: the command's files and X connections are its user's, as outside.
class NamespacedCommand {
public:
    // Starts `options.argv` as ChildProcess does, with the same options (`newSession` aside: the
    // whole namespace has a session of its own). Throws std::runtime_error, saying why, where
    // the system allows no PID namespace (some containers, a chroot, a limit of no user
    // namespaces) or the command cannot be started.
    explicit NamespacedCommand(const support::ChildOptions& options);
    ~NamespacedCommand();
    NamespacedCommand(const NamespacedCommand&) = delete;
    NamespacedCommand& operator=(const NamespacedCommand&) = delete;

    // The command's PID, as this process sees it.
    pid_t pid() const { return pid_; }
    // The command's wait status once it has ended; does not wait.
    std::optional<int> ended();
    // Ends everything in the namespace as above and returns once all of it is gone.
    void stop();

private:
    pid_t init_ = -1;
    int socket_ = -1;  // ours of the pair of sockets we and the init talk over
    pid_t pid_ = -1;
    std::optional<int> status_;
};
