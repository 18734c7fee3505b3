// What /proc shows of the processes on the machine, read from /proc/PID/stat and the files
// beside it.

#include "proc_reads.h"

#include "files.h"

#include <dirent.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <sstream>
#include <system_error>

namespace plumbing {

namespace {

// One line of /proc/PID/stat: "pid (comm) state ppid pgrp session ..."; comm may hold spaces.
struct ProcessEntry {
    pid_t pid = 0;
    char state = 0;
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

// The fields of /proc/PID/stat, read from `stat` as `process` holds them; whether they were.
bool parseStat(const std::string& stat, ProcessEntry& process)
{
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(stat.substr(close + 1));
    return static_cast<bool>(fields >> process.state >> process.parent >> process.group >>
                             process.session);
}

// Every process on the machine, as /proc shows it now.
std::vector<ProcessEntry> processTable()
{
    std::vector<ProcessEntry> table;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) {
        return table;
    }
    while (const dirent* entry = readdir(proc)) {
        // A process's folder is named by its PID, digits only.
        const char* const first = entry->d_name;
        const char* const last = first + std::strlen(first);
        long pid = 0;
        const auto [stop, error] = std::from_chars(first, last, pid);
        if (error != std::errc() || stop != last || pid <= 0) {
            continue;
        }
        ProcessEntry process;
        process.pid = static_cast<pid_t>(pid);
        if (parseStat(readFile("/proc/" + std::string(entry->d_name) + "/stat"), process)) {
            table.push_back(process);
        }
    }
    closedir(proc);
    return table;
}

// The live processes (not zombies) whose process group, or else session, is `id`.
std::vector<pid_t> membersOf(pid_t id, bool ofGroup)
{
    std::vector<pid_t> members;
    for (const ProcessEntry& process : processTable()) {
        if ((ofGroup ? process.group : process.session) == id && process.state != 'Z') {
            members.push_back(process.pid);
        }
    }
    return members;
}

bool isAmong(pid_t pid, const std::vector<pid_t>& pids)
{
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

}  // namespace

std::vector<pid_t> sessionMembers(pid_t session)
{
    return membersOf(session, false);
}

std::vector<pid_t> groupMembers(pid_t group)
{
    return membersOf(group, true);
}

std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<pid_t>& spared)
{
    const std::vector<ProcessEntry> table = processTable();
    std::vector<pid_t> parents = {ancestor};
    std::vector<pid_t> found;
    // Each round takes the children of the round before: a table of N processes needs at most
    // N rounds, and a process is its parent's child only once.
    while (!parents.empty()) {
        std::vector<pid_t> children;
        for (const ProcessEntry& process : table) {
            if (isAmong(process.parent, parents) && !isAmong(process.pid, spared)) {
                children.push_back(process.pid);
                if (process.state != 'Z') {
                    found.push_back(process.pid);
                }
            }
        }
        parents = std::move(children);
    }
    return found;
}

void reapEndedChildren(const std::vector<pid_t>& kept)
{
    const pid_t self = getpid();
    for (const ProcessEntry& process : processTable()) {
        if (process.parent == self && process.state == 'Z' && !isAmong(process.pid, kept)) {
            waitpid(process.pid, nullptr, WNOHANG);
        }
    }
}

std::string commandName(pid_t pid)
{
    std::string name = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

char processState(pid_t pid)
{
    ProcessEntry process;
    return parseStat(readFile("/proc/" + std::to_string(pid) + "/stat"), process) ? process.state
                                                                                  : '\0';
}

bool waitsWritingToStandardOutput(pid_t pid)
{
    // /proc/PID/syscall shows the call a process sleeps in, its number and its arguments in
    // hexadecimal, and "running" while the process runs.
    std::istringstream fields(readFile("/proc/" + std::to_string(pid) + "/syscall"));
    long number = -1;
    std::string fd;
    return fields >> number >> fd && number == SYS_write && fd == "0x1";
}

std::optional<std::string> procField(pid_t pid, const std::string& file, const std::string& field)
{
    std::istringstream lines(readFile("/proc/" + std::to_string(pid) + "/" + file));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0) {
            return line.substr(field.size() + 1);
        }
    }
    return std::nullopt;
}

}  // namespace plumbing
