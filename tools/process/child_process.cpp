// Child processes for the tests and the benchmark: started with a chosen environment and
// standard descriptors, and always stopped again.

#include "child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

// Starts programs with fork and execve and follows them by polling. The constructor builds the
// argument and environment arrays before it forks, so the child need not allocate memory. Later
// calls go through waitForExit, which alone reaps the child and keeps its status in status_;
// signal and stop rely on that to know whether the PID is still the child's. The functions at the
// end read /proc.
extern char** environ;

namespace process {

namespace {

// Entries named in options.environment drop out of the inherited ones, and those with a value are
// added again: A=1 and B=2, with A changed to 5 and B to no value, give just A=5.
std::vector<std::string> mergedEnvironment(const ChildOptions& options)
{
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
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

// The pointers lead into the strings themselves, which must outlive them unchanged; execve needs
// the null at the end.
std::vector<char*> pointers(std::vector<std::string>& strings)
{
    std::vector<char*> result;
    for (std::string& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// In the child, between fork and exec: only async-signal-safe calls from here on.
void becomeChild(const ChildOptions& options, char* const* argv, char* const* envp, int devNull)
{
    if (options.newSession) {
        setsid();
    }
    // The setting outlasts execve, but the child's own children do not inherit it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    constexpr int kMost = 3 + 16;  // the standard three and at most 16 more
    const Descriptor* standard[] = {&options.in, &options.out, &options.err};
    // First copy every descriptor to hand over out of the range that its target could be in.
    int sources[kMost];
    int targets[kMost];
    int count = 0;
    for (int target = 0; target < 3; ++target) {
        const Descriptor& descriptor = *standard[target];
        if (descriptor.kind != Descriptor::Kind::Closed) {
            const int source =
                descriptor.kind == Descriptor::Kind::Inherit ? descriptor.fd : devNull;
            // Takes the lowest free number from 100 up, out of reach of the closing loop below. If
            // out is 2 and err is 1, duplicating directly would leave both on 2; through the
            // copies they swap.
            sources[count] = fcntl(source, F_DUPFD_CLOEXEC, 100);
            targets[count++] = target;
        }
    }
    for (const auto& extra : options.extraDescriptors) {
        if (count < kMost) {
            sources[count] = fcntl(extra.first, F_DUPFD_CLOEXEC, 100);
            targets[count++] = extra.second;
        }
    }
    // Then close everything else the parent had open, and put the copies in place.
    for (int fd = 0; fd < 100; ++fd) {
        close(fd);
    }
    for (int i = 0; i < count; ++i) {
        dup2(sources[i], targets[i]);  // dup2 clears close-on-exec on the target
    }
    // argv[0] is taken as a path, with no search of PATH. execve returns only if it failed; _exit
    // then skips the exit handlers and output buffers copied from the parent, which sees exit code
    // 127.
    execve(argv[0], argv, envp);
    _exit(127);
}

}  // namespace

ChildProcess::ChildProcess(const ChildOptions& options)
{
    std::vector<std::string> arguments = options.argv;
    std::vector<std::string> environment = mergedEnvironment(options);
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == 0) {
        becomeChild(options, argv.data(), envp.data(), devNull);
    }
    close(devNull);
    if (pid_ < 0) {
        throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    }
}

ChildProcess::~ChildProcess()
{
    stop();
}

// Looks at least once before it checks the deadline, so a timeout of 0 is a plain query. An empty
// result means the time ran out first.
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
    // Until the child is reaped the kernel keeps its PID taken; afterwards the number may go to
    // another process, so nothing is sent.
    if (running()) {
        kill(pid_, number);
    }
}

// Returns the raw wait status, so an exit with 3 gives 768, or -1 if there is none. A second call
// finds status_ set, sends nothing and returns the same.
int ChildProcess::stop(std::chrono::milliseconds grace)
{
    if (pid_ <= 0) {
        return -1;
    }
    signal(SIGTERM);
    if (!waitForExit(grace)) {
        signal(SIGKILL);
        waitForExit(std::chrono::milliseconds(10000));
    }
    return status_.value_or(-1);
}

std::vector<pid_t> sessionMembers(pid_t session)
{
    std::vector<pid_t> members;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return members;
    }
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) {
            continue;
        }
        // /proc/PID/stat: "pid (comm) state ppid pgrp session ..."; comm may hold spaces.
        const std::string stat = readFile("/proc/" + std::string(entry->d_name) + "/stat");
        // Searches from the end, since comm may hold a parenthesis itself: in 42 (a) b) S 1 42 42
        // the fields start after b). A process that ended meanwhile gives an empty text and is
        // skipped.
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 1));
        char state = 0;
        long parent = 0;
        long group = 0;
        long sid = 0;
        if (fields >> state >> parent >> group >> sid && sid == session && state != 'Z') {
            members.push_back(static_cast<pid_t>(pid));
        }
    }
    closedir(proc);
    return members;
}

std::string commandName(pid_t pid)
{
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // Reads to the end without asking for a size, which files in /proc give as 0. A file that
    // cannot be opened gives an empty string, just as an empty one does.
    text << in.rdbuf();
    return text.str();
}

}  // namespace process
