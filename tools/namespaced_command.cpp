// A command run so that nothing it starts can outlive it: the PID namespace made by clone(), or
// where the kernel refuses one a plain child with the subreaper's duty; the init that runs
// there; and what the init and this process say to each other over a pair of sockets.
//
// This process to the init: one byte once the init may start the command (once the IDs of its
// user namespace are mapped), then nothing; closing its socket, or ending, asks it to stop.
// The init to this process: one message once the command is started, holding the command's PID
// as the init sees it, and in a namespace its credentials carry the PID as this process sees it
// (the kernel translates it); then one holding the command's wait status once it and all it
// started have ended.

#include "namespaced_command.h"

#include "files.h"
#include "proc_reads.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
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

using plumbing::ChildOptions;
using plumbing::ChildProcess;

namespace {

constexpr auto kGrace = std::chrono::seconds(2);

std::string errorText()
{
    return std::strerror(errno);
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

// What the init knows: whether it has a namespace of its own, this tool (whose stops it
// follows), the command and how it ended, whether the command's process group has emptied, and
// whether it holds everything stopped.
struct Init {
    bool ownNamespace = false;
    pid_t tool = -1;
    pid_t command = -1;
    std::optional<int> status;
    bool groupGone = false;
    bool held = false;
};

// Reaps every ended child, keeping the command's wait status; called every turn of the init's
// watch. Without a namespace it also marks the command's process group gone once it has no
// member left: an empty group never fills again, and its ID may then be another's.
void reap(Init& init)
{
    int status = 0;
    for (pid_t pid = 0; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
        if (pid == init.command) {
            init.status = status;
        }
    }
    init.groupGone = init.groupGone || (!init.ownNamespace && kill(-init.command, 0) != 0);
}

// What is left of the command and all it started, to signal by kill(), once the ended are
// reaped. In a namespace of its own, kill(-1) reaches every process the init may signal but
// itself, which for PID 1 is its namespace, so -1 stands for all that is left until no process
// is. Else its descendants (orphans among them, as it is their subreaper) and the command's
// process group, which holds what /proc cannot show.
std::vector<pid_t> left(Init& init)
{
    reap(init);
    if (init.ownNamespace) {
        return kill(-1, 0) == 0 ? std::vector<pid_t>{-1} : std::vector<pid_t>{};
    }
    std::vector<pid_t> pids = plumbing::descendantsOf(getpid());
    if (!init.groupGone) {
        pids.push_back(-init.command);
    }
    return pids;
}

void signalAll(Init& init, int number)
{
    for (const pid_t pid : left(init)) {
        kill(pid, number);
    }
}

// Called every turn of the init's watch: stops everything once the tool is stopped (SIGSTOP,
// Ctrl-Z), so that nothing runs on that the tool cannot time out, and continues it with the
// tool.
void followTool(Init& init)
{
    const bool stopped = plumbing::processState(init.tool) == 'T';
    if (stopped != init.held) {
        signalAll(init, stopped ? SIGSTOP : SIGCONT);
        init.held = stopped;
    }
}

// Sends everything left SIGTERM (continued first if held), then SIGKILL after the grace period
// to what is still there, reaping them meanwhile, and ends: in a namespace, the kernel then kills
// what SIGKILL has not ended yet. What starts after the SIGTERM gets only the SIGKILL.
[[noreturn]] void stopEverything(Init& init)
{
    if (init.held) {
        signalAll(init, SIGCONT);
    }
    plumbing::stopWithGrace([&] { return left(init); }, kGrace);
    _exit(0);
}

// The init: starts the command once told to, says its PID, says how it ended once it and all it
// started have, and stops everything once this process closes its socket or ends. It never
// returns.
[[noreturn]] void beInit(int socket, const ChildOptions& options, Init init)
{
    // Only as PID 1 of a namespace of its own is kill(-1) the namespace; elsewhere it is every
    // process of this user's. Outside one, orphans must come to the init.
    if (init.ownNamespace ? getpid() != 1 : prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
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
    // Never stopped by its destructor: the init leaves by _exit.
    std::optional<ChildProcess> command;
    try {
        ChildOptions inside = options;
        inside.newSession = false;
        inside.newProcessGroup = !init.ownNamespace;
        command.emplace(inside);
    } catch (const std::exception& error) {
        std::cerr << "quorvane-headless: " << error.what() << "\n";
        _exit(1);
    }
    init.command = command->pid();
    if (!init.ownNamespace) {
        // As the child does itself, so that the group is there before the first look for it
        // (once the child has run the command, this fails, the group long made).
        setpgid(init.command, init.command);
    }
    pid_t pid = init.command;
    tell(socket, &pid, sizeof pid, init.ownNamespace ? std::optional(pid) : std::nullopt);
    bool told = false;
    while (!closed(socket, 10)) {
        followTool(init);
        reap(init);
        // A command that starts the program and returns at once has not ended while the
        // program runs: the run waits on the window, not on the command.
        if (!told && init.status && left(init).empty()) {
            tell(socket, &*init.status, sizeof *init.status);
            told = true;
        }
    }
    stopEverything(init);
}

// Maps this process's user and group IDs to themselves in `init`'s user namespace, as a user
// may for its own namespace: one ID each, after refusing setgroups() there, without which a
// user may not write gid_map. Says why if it cannot.
std::optional<std::string> mapOwnIds(pid_t init)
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
        std::string why = "cannot map its IDs in it (" + path + ": " + errorText() + ")";
        if (fd >= 0) {
            close(fd);
        }
        if (!written) {
            return why;
        }
    }
    return std::nullopt;
}

// The init's answer once the command is started: the command's PID as the init sees it, and in
// a namespace as this process does, in its credentials. Nothing if the init ended first.
std::optional<pid_t> startedCommand(int socket, bool ownNamespace)
{
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(ucred))> control{};
    pid_t started = -1;
    iovec bytes{&started, sizeof started};
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control.data();
    message.msg_controllen = control.size();
    ssize_t got = 0;
    do {
        got = recvmsg(socket, &message, 0);
    } while (got < 0 && errno == EINTR);
    const cmsghdr* const header = CMSG_FIRSTHDR(&message);
    if (got != sizeof started || header == nullptr || header->cmsg_type != SCM_CREDENTIALS) {
        return std::nullopt;
    }
    ucred credentials{};
    std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
    return ownNamespace ? credentials.pid : started;
}

}  // namespace

NamespacedCommand::NamespacedCommand(const ChildOptions& options)
{
    std::string refusal;
    if (!start(options, true, refusal)) {
        std::cerr << "quorvane-headless: no PID namespace here (" << refusal
                  << "): the command runs under a subreaper of this tool's instead, which stops"
                     " all it starts however this tool ends, unless the subreaper itself is"
                     " killed (by its PID, or the OOM killer): then the command gets SIGTERM and"
                     " what it started runs on\n";
        start(options, false, refusal);
    }
}

bool NamespacedCommand::start(const ChildOptions& options, bool ownNamespace, std::string& refusal)
{
    std::array<int, 2> ends{};
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends.data()) != 0) {
        throw std::runtime_error("socketpair: " + errorText());
    }
    socket_ = ends[0];
    const int on = 1;
    setsockopt(socket_, SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    Init init;
    init.ownNamespace = ownNamespace;
    init.tool = getpid();
    // Root may make a PID namespace; others need a user namespace, in which they may.
    bool ownUsers = false;
    init_ = cloneInto(ownNamespace ? CLONE_NEWPID : 0);
    if (ownNamespace && init_ < 0 && errno == EPERM) {
        refusal = errorText() + "; in a user namespace of its own: ";
        ownUsers = true;
        init_ = cloneInto(CLONE_NEWPID | CLONE_NEWUSER);
    }
    if (init_ == 0) {
        close(socket_);
        beInit(ends[1], options, init);
    }
    const std::string cloneError = errorText();
    close(ends[1]);
    try {
        if (init_ < 0 && !ownNamespace) {
            throw std::runtime_error("fork: " + cloneError);
        }
        std::optional<std::string> why;
        if (init_ < 0) {
            why = cloneError;
        } else if (ownUsers) {
            why = mapOwnIds(init_);
        }
        if (why) {
            refusal += *why;
            stop();
            return false;
        }
        char go = 0;
        tell(socket_, &go, 1);
        const auto started = startedCommand(socket_, ownNamespace);
        if (!started) {
            throw std::runtime_error("the command was not started");
        }
        pid_ = *started;
    } catch (...) {
        stop();
        throw;
    }
    return true;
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
            // kernel ended the command with it (without a namespace, sent it SIGTERM).
            stop();
            status_ = W_EXITCODE(0, SIGKILL);
            initKilled_ = true;
        }
    }
    return status_;
}

void NamespacedCommand::stop()
{
    plumbing::closeOnce(socket_);
    if (init_ > 0) {
        while (waitpid(init_, nullptr, 0) < 0 && errno == EINTR) {
        }
        init_ = -1;
    }
}
