// Child processes: fork, set up the descriptors and the death signal, exec.
//
// fork and exec rather than posix_spawn, because the child must ask for PR_SET_PDEATHSIG
// itself: a test that crashes must not leave an X server or the program running.

#include "child_process.h"

#include "descriptors.h"
#include "files.h"
#include "waiting.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <set>
#include <stdexcept>
#include <thread>

namespace plumbing {

namespace {

std::vector<std::string> mergedEnvironment(const ChildOptions& options)
{
    std::vector<std::string> result;
    for (char* const* entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool changed = false;
        for (const auto& change : options.environment) {
            changed = changed || change.first == name;
        }
        if (!changed) {
            result.push_back(text);
        }
    }
    for (const auto& change : options.environment) {
        if (change.second) {
            result.push_back(change.first + "=" + *change.second);
        }
    }
    return result;
}

std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec, only async-signal-safe calls: says why it failed on
// whatever stderr it has and ends with 127, as a shell does for a command it cannot run.
[[noreturn]] void childFails(const char* what)
{
    const char prefix[] = "child process: ";
    // Nothing is left to do if even this fails.
    (void)write(2, prefix, sizeof prefix - 1);
    (void)write(2, what, std::strlen(what));
    (void)write(2, "\n", 1);
    _exit(127);
}

void becomeChild(const ChildOptions& options, pid_t parent, char* const* argv, char* const* envp,
                 int devNull)
{
    if (options.newSession && setsid() < 0) {
        childFails("setsid failed");
    }
    if (options.newProcessGroup && setpgid(0, 0) != 0) {
        childFails("setpgid failed");
    }
    // The parent may have died before prctl took effect; then no signal would ever come.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) {
        _exit(127);
    }
    for (const int number : options.ignoredSignals) {
        if (signal(number, SIG_IGN) == SIG_ERR) {
            childFails("cannot ignore a signal");
        }
    }
    constexpr int kMost = 3 + 16;  // the standard three and at most 16 more
    const Descriptor* const standard[] = {&options.in, &options.out, &options.err};
    int targets[kMost];
    int sources[kMost];
    int count = 0;
    int highestTarget = 2;
    for (int target = 0; target < 3; ++target) {
        const Descriptor& descriptor = *standard[target];
        if (descriptor.kind != Descriptor::Kind::Closed) {
            sources[count] = descriptor.kind == Descriptor::Kind::Inherit ? descriptor.fd : devNull;
            targets[count++] = target;
        }
    }
    for (const auto& extra : options.extraDescriptors) {
        if (count == kMost) {
            childFails("too many descriptors to hand over");
        }
        sources[count] = extra.first;
        targets[count++] = extra.second;
        highestTarget = std::max(highestTarget, extra.second);
    }
    // First move every descriptor to hand over above all the targets, so that putting one in
    // place cannot overwrite another that is still to come.
    for (int i = 0; i < count; ++i) {
        sources[i] = fcntl(sources[i], F_DUPFD_CLOEXEC, highestTarget + 1);
        if (sources[i] < 0) {
            childFails("cannot copy a descriptor to hand over");
        }
    }
    for (int fd = 0; fd <= highestTarget; ++fd) {
        close(fd);
    }
    for (int i = 0; i < count; ++i) {
        if (dup2(sources[i], targets[i]) != targets[i]) {  // dup2 clears close-on-exec
            childFails("cannot put a descriptor in place");
        }
    }
    // Nothing else the parent had open reaches the program.
    if (close_range(static_cast<unsigned>(highestTarget) + 1, ~0U, 0) != 0) {
        childFails("close_range failed");
    }
    execve(argv[0], argv, envp);
    childFails(argv[0]);  // no such program, or not executable
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options)
{
    std::vector<std::string> arguments = options.argv;
    if (arguments.empty()) {
        throw std::invalid_argument("a child process needs a program to run");
    }
    if (const auto path = findExecutable(arguments[0])) {
        arguments[0] = *path;
    }
    std::vector<std::string> environment = mergedEnvironment(options);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const FileDescriptor devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devNull.get() < 0) {
        throw std::runtime_error(std::string("/dev/null: ") + std::strerror(errno));
    }

    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        becomeChild(options, parent, argv.data(), envp.data(), devNull.get());
    }
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
        int status = 0;
        const pid_t reaped = waitpid(pid_, &status, WNOHANG);
        if (reaped == pid_) {
            status_ = status;
        } else if (reaped < 0 && errno != EINTR) {
            status_ = -1;
        } else if (std::chrono::steady_clock::now() >= deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return status_;
}

bool ChildProcess::running()
{
    return !waitForExit(std::chrono::milliseconds(0));
}

void ChildProcess::signal(int number)
{
    if (running()) {
        kill(pid_, number);
    }
}

int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return -1;
    }
    stopWithGrace([&] { return running() ? std::vector<pid_t>{pid_} : std::vector<pid_t>{}; },
                  grace);
    return status_.value_or(-1);
}

void stopWithGrace(const std::function<std::vector<pid_t>()>& left, std::chrono::milliseconds grace)
{
    const std::pair<int, std::chrono::milliseconds> steps[] = {
        {SIGTERM, grace}, {SIGKILL, std::chrono::milliseconds(10000)}};
    for (const auto& step : steps) {
        std::set<pid_t> told;
        const bool gone = waitUntil(
            [&] {
                const std::vector<pid_t> pids = left();
                for (const pid_t pid : pids) {
                    if (told.insert(pid).second) {
                        kill(pid, step.first);
                    }
                }
                return pids.empty();
            },
            step.second);
        if (gone) {
            return;
        }
    }
}

std::string describeWaitStatus(int status)
{
    if (WIFEXITED(status)) {
        return "exit status " + std::to_string(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
               ")";
    }
    return "wait status " + std::to_string(status);
}

}  // namespace plumbing
