// The command line of a check that judges files one by one and has one option of its own:
// quorvane-check-frame and quorvane-check-trace.
#pragma once

#include <functional>
#include <string>

namespace tools {

// Judges each file that `argv` names with `check`, handing it the file open for reading as
// `fd` and telling it whether `option` was given, and returns the exit status: 0 if every file
// passed, 1 if one did not, 2 for a wrong command line (an unknown option, or no file), with
// the usage on standard error. A file that is not a plain one (a folder, a FIFO, a device) or
// cannot be opened fails unread, with "PATH: cannot read: WHY" on standard error: nothing
// waits for a FIFO's writer or reads a device without end. --help (or -h) prints the usage on
// standard output and returns 0. The option may come before, among or after the files, and
// by any start that names only it (getopt_long's way); after --, every argument is a file.
int runFileCheck(int argc, char** argv, const std::string& tool, const std::string& option,
                 const std::string& usage,
                 const std::function<bool(int fd, const char* path, bool withOption)>& check);

}  // namespace tools
