// Child processes for the tools, the tests and the benchmark: started with a chosen
// environment and standard descriptors, and always stopped again, also when the caller fails
// half-way or dies.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumbing {

// What one of the child's descriptors 0, 1 and 2 is: /dev/null, closed, or a descriptor of ours.
struct Descriptor {
    enum class Kind : std::uint8_t { DevNull, Closed, Inherit };
    Kind kind = Kind::DevNull;
    int fd = -1;

    static Descriptor devNull() { return {}; }
    static Descriptor closed() { return {Kind::Closed, -1}; }
    static Descriptor from(int fd) { return {Kind::Inherit, fd}; }
};

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] is a path, or a name looked up on PATH
    // Changes to this process's environment: a value sets the variable, nothing removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    Descriptor in;
    Descriptor out;
    Descriptor err;
    // More descriptors of ours to hand over, as (ours, the number the child sees, above 2).
    std::vector<std::pair<int, int>> extraDescriptors;
    // Starts the child in a session of its own, so that whatever it starts can be found later
    // by its session ID (the child's PID), even after the child has ended.
    bool newSession = false;
    // Starts the child in a process group of its own, within this session: whatever it starts
    // can be found and stopped by the group ID (the child's PID).
    bool newProcessGroup = false;
    // Signals the child starts with ignored, as a parent that ignores them hands them down.
    std::vector<int> ignoredSignals;
};

// A started child. It gets SIGTERM when the thread that started it dies, and the destructor
// stops it (SIGTERM, then SIGKILL after two seconds) and reaps it, so none is left behind.
// A child that cannot be set up or executed ends with status 127 and says why on its stderr.
class ChildProcess {
public:
    explicit ChildProcess(const ChildOptions& options);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // The wait status once the child has ended, waiting at most `timeout` for it.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    bool running();
    void signal(int number);
    // SIGTERM, then SIGKILL if it has not ended after `grace`; returns the wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// Stops the processes that `left` names, each by its PID, with grace: SIGTERM, then SIGKILL for
// those still named after `grace`, waiting up to ten seconds more for them to go. A process
// gets each signal once, however often it is named, and one that appears meanwhile gets it
// too. `left` reaps what it can (a child of ours stays a zombie until it is waited for).
void stopWithGrace(const std::function<std::vector<pid_t>()>& left,
                   std::chrono::milliseconds grace);

// How a child ended, from its wait status: "exit status 1", "signal 15 (Terminated)".
std::string describeWaitStatus(int status);

}  // namespace plumbing
