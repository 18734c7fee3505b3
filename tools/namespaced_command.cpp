// A command in a PID namespace of its own: the namespace made by clone(), the init that runs in
// it, and what the init and this process say to each other over a pair of sockets.
//
// This process to the init: one byte once the init may start the command (once the IDs of its
// user namespace are mapped), then nothing; closing its socket, or ending, asks it to stop.
// The init to this process: one message once the command is started, whose credentials carry
// the command's PID (the kernel translates it into this process's PID namespace), then one
// holding the command's wait status once it has ended.

#include "namespaced_command.h"

#include "files.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

using support::ChildOptions;
using support::ChildProcess;

namespace {

constexpr auto kGrace = std::chrono::seconds(2);

std::string errorText()
{
    return std::strerror(errno);
}

// The refusal to make a namespace, for `cause`, and what it means.
std::runtime_error refused(const std::string& cause)
{
    return std::runtime_error{
        cause + ", which the command runs in so that nothing it starts can outlive this"
                " tool; the command was not run. Such namespaces are refused by sysctl"
                " user.max_user_namespaces 0 (and on some kernels"
                " kernel.unprivileged_userns_clone 0), by some containers' seccomp"
                " profiles, and to users inside a chroot"};
}

// Like fork(), but the child is the first process of the new namespaces that `flags` ask for.
// The raw system call: glibc's clone() wants a stack of its own for the child, and without one
// the child goes on, as after fork(), on a copy of this process's. glibc's bookkeeping around
// fork() (its handlers, its locks) is not missed, as this tool runs one thread. (x86, ARM and
// RISC-V take the flags first; the zeros after them mean the same in any order.)
pid_t cloneInto(int flags)
{
    return static_cast<pid_t>(syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, 0));
}

// Tells the other end `data` (of `size` bytes), with `pid` in the credentials if it is given.
// The credentials may name a process other than the sender here: the init may, as it holds
// every capability in its namespace.
void tell(int socket, void* data, std::size_t size, std::optional<pid_t> pid = std::nullopt)
{
    iovec bytes{data, size};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    if (pid) {
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        cmsghdr* const header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_CREDENTIALS;
        header->cmsg_len = CMSG_LEN(sizeof(ucred));
        const ucred credentials{*pid, getuid(), getgid()};
        std::memcpy(CMSG_DATA(header), &credentials, sizeof credentials);
    }
    (void)sendmsg(socket, &message, MSG_NOSIGNAL);
}

// Whether the other end has closed its socket, waiting at most `milliseconds` for it. It sends
// nothing more once the command has started, so anything to read is the end.
bool closed(int socket, int milliseconds)
{
    pollfd request{socket, POLLIN, 0};
    return poll(&request, 1, milliseconds) > 0;
}

// Reaps every ended child, telling `socket` the wait status of `command`'s.
void reap(int socket, pid_t command)
{
    int status = 0;
    for (pid_t pid = 0; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid == command) {
            tell(socket, &status, sizeof status);
        }
    }
}

// Sends every other process in the namespace SIGTERM, then SIGKILL after the grace period to
// what is left, reaping them meanwhile, and ends: the kernel then kills what SIGKILL has not
// ended yet. kill(-1) reaches every process this one may signal but itself, which for PID 1 is
// its namespace, so -1 stands for all that is left until no process is (and what starts after
// the SIGTERM gets only the SIGKILL).
[[noreturn]] void stopEverything()
{
    support::stopWithGrace(
        [] {
            while (waitpid(-1, nullptr, WNOHANG) > 0) {
            }
            return kill(-1, 0) == 0 ? std::vector<pid_t>{-1} : std::vector<pid_t>{};
        },
        kGrace);
    _exit(0);
}

// The init: starts the command once told to, says its PID, and stops everything once this
// process closes its socket or ends. It never returns.
[[noreturn]] void beInit(int socket, const ChildOptions& options)
{
    // Only as PID 1 of a namespace of its own is kill(-1) the namespace; elsewhere it is every
    // process of this user's.
    if (getpid() != 1) {
        _exit(127);
    }
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        signal(number, SIG_DFL);  // this tool's handlers are not the init's
    }
    setsid();
    char go = 0;
    if (recv(socket, &go, 1, 0) != 1) {
        _exit(0);
    }
    // Never stopped by its destructor: the init leaves by _exit, and the kernel ends the rest.
    std::optional<ChildProcess> command;
    try {
        ChildOptions inNamespace = options;
        inNamespace.newSession = false;
        command.emplace(inNamespace);
    } catch (const std::exception& error) {
        std::cerr << "quorvane-headless: " << error.what() << "\n";
        _exit(1);
    }
    tell(socket, &go, 1, command->pid());
    while (!closed(socket, 10)) {
        reap(socket, command->pid());
    }
    stopEverything();
}

// Maps this process's user and group IDs to themselves in `init`'s user namespace, as a user
// may for its own namespace: one ID each, after refusing setgroups() there.
void mapOwnIds(pid_t init)
{
    const std::string proc = "/proc/" + std::to_string(init) + "/";
    const std::string uid = std::to_string(geteuid());
    const std::string gid = std::to_string(getegid());
    const std::pair<std::string, std::string> writes[] = {
        {proc + "setgroups", "deny"},
        {proc + "uid_map", uid + " " + uid + " 1\n"},
        {proc + "gid_map", gid + " " + gid + " 1\n"},
    };
    for (const auto& [path, text] : writes) {
        const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        const bool written =
            fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        std::string cause = "cannot map its user and group IDs in a user namespace of its own (";
        cause += path;
        cause += ": ";
        cause += errorText();
        if (fd >= 0) {
            close(fd);
        }
        if (!written) {
            throw refused(cause + ")");
        }
    }
}

}  // namespace

NamespacedCommand::NamespacedCommand(const ChildOptions& options)
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error("socketpair: " + errorText());
    }
    socket_ = ends[0];
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    // Root may make a PID namespace; others need a user namespace, in which they may.
    std::string cause = "cannot make a PID namespace (";
    bool ownUsers = false;
    init_ = cloneInto(CLONE_NEWPID);
    if (init_ < 0 && errno == EPERM) {
        cause += errorText() + "), nor one in a user namespace of its own (";
        ownUsers = true;
        init_ = cloneInto(CLONE_NEWPID | CLONE_NEWUSER);
    }
    if (init_ == 0) {
        close(socket_);
        beInit(ends[1], options);
    }
    cause += errorText() + ")";
    close(ends[1]);
    try {
        if (init_ < 0) {
            throw refused(cause);
        }
        if (ownUsers) {
            mapOwnIds(init_);
        }
        char go = 0;
        tell(socket_, &go, 1);
        // The init's answer: one byte, and the command's PID in its credentials.
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
        char started = 0;
        iovec bytes{&started, 1};
        msghdr message{};
        message.msg_iov = &bytes;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
        ssize_t got = 0;
        do {
            got = recvmsg(socket_, &message, 0);
        } while (got < 0 && errno == EINTR);
        const cmsghdr* const header = CMSG_FIRSTHDR(&message);
        if (got != 1 || header == nullptr || header->cmsg_type != SCM_CREDENTIALS) {
            throw std::runtime_error("the command was not started");
        }
        ucred credentials{};
        std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
        pid_ = credentials.pid;
    } catch (...) {
        stop();
        throw;
    }
}

NamespacedCommand::~NamespacedCommand()
{
    stop();
}

std::optional<int> NamespacedCommand::ended()
{
    if (!status_ && socket_ >= 0) {
        int status = 0;
        const ssize_t got = recv(socket_, &status, sizeof status, MSG_DONTWAIT);
        if (got == sizeof status) {
            status_ = status;
        } else if (got == 0) {
            // The init has ended without saying how the command did: it was killed, and the
            // kernel ended the command with it.
            stop();
            status_ = W_EXITCODE(0, SIGKILL);
        }
    }
    return status_;
}

void NamespacedCommand::stop()
{
    support::closeOnce(socket_);
    if (init_ > 0) {
        while (waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
        }
        init_ = -1;
    }
}
