// quorvane-headless's command line: its options, their checks, its usage and help.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct HeadlessOptions {
    std::string picture = "quorvane.png";
    std::string trace = "quorvane.trace";
    double timeoutSeconds = std::stod(QUORVANE_FIRST_FRAME_SECONDS);  // tools/CMakeLists.txt
    bool replaceExecutables = false;
    std::vector<std::string> command;  // the quorvane binary beside this tool unless given
};

// The options, or nothing once it has said on standard error what is wrong with them (status
// 2) or printed the help on standard output (status 0). Nothing is started or touched.
// Read by getopt_long, in order and no further than "--", after which the command comes:
// "--picture=FILE" as well as "--picture FILE", and an option by any start that names only it.
std::optional<HeadlessOptions> parseHeadlessOptions(int argc, char** argv, int& status);
