// What /proc shows of the processes on the machine: the members of a session or a process
// group, the descendants of a process, a process's command name, state and the fields of its
// files;
// and the reaping of the ended children that /proc shows as zombies.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace plumbing {

// The processes, other than zombies, whose session ID is `session`, or process group `group`.
std::vector<pid_t> sessionMembers(pid_t session);
std::vector<pid_t> groupMembers(pid_t group);
// The live processes descended from `ancestor` (its children, theirs, and so on), leaving out
// each process in `spared` and whatever descends from it.
std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<pid_t>& spared = {});
// Reaps this process's children that have ended, other than those in `kept`: the orphans a
// subreaper (prctl PR_SET_CHILD_SUBREAPER) is handed when their parents end before them.
void reapEndedChildren(const std::vector<pid_t>& kept);
// A process's command name, as /proc shows it ("Xvfb", "quorvane", ...).
std::string commandName(pid_t pid);
// A process's state, as /proc shows it: 'R' running, 'S' asleep, 'T' stopped by a signal, 'Z' a
// zombie, ...; 0 if it is not there.
char processState(pid_t pid);

// Whether the process waits inside a write to its standard output, as one whose output is a
// full pipe or a stopped terminal does.
bool waitsWritingToStandardOutput(pid_t pid);

// The text after "FIELD:" on its line of /proc/PID/FILE, such as VmRSS in "status" or syscw in
// "io"; nothing if the process or the field is not there.
std::optional<std::string> procField(pid_t pid, const std::string& file, const std::string& field);

}  // namespace plumbing
