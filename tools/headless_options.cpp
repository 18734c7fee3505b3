// quorvane-headless's command line: reads the options and refuses, before anything is started
// or touched, what the run could not use or should not replace.

#include "headless_options.h"

#include "atomic_replace.h"
#include "files.h"

#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>

namespace {

// Turns the argument vector into checked HeadlessOptions in two stages. A loop reads the options
// from left to right; then, with the command settled, the two output paths are judged against the
// file system. The path checks come last because they compare each output with the program to run.
// A refusal prints the first problem found and returns an empty optional with status 2.
constexpr const char* kUsage =
    "usage: quorvane-headless [--picture FILE.png] [--trace FILE] [--timeout SECONDS]\n"
    "                         [--replace-executables] [-- COMMAND...]\n";

constexpr const char* kHelp =
    "Runs COMMAND (by default the quorvane binary beside this tool) on a private X server\n"
    "(Xvfb), with its standard output going to the trace file, saves the first frame of its\n"
    "window titled \"Quorvane\" as PNG, then stops it and the server.\n"
    "\n"
    "  --picture FILE.png     where the frame goes (default quorvane.png): a file, not a\n"
    "                         folder, in a folder that is there\n"
    "  --trace FILE           where the command's standard output goes (default\n"
    "                         quorvane.trace): a file in a folder that is there, not the\n"
    "                         picture's however spelt; not a pipe, FIFO, terminal or other\n"
    "                         device, since its lines are counted from the file\n"
    "  --timeout SECONDS      how long to wait for the frame: a plain number such as 15 or\n"
    "                         2.5, above 0 and at most 3600 (default " QUORVANE_FIRST_FRAME_SECONDS
    ")\n"
    "  --replace-executables  let the picture or the trace replace an executable file; never\n"
    "                         the command to run, which is always refused\n"
    "\n"
    "Both files are written under temporary names in their folders (.NAME.XXXXXX) and take the\n"
    "place of what their paths named only once the picture is saved: a run that fails or is\n"
    "stopped leaves both as they were. A path that is a symbolic link is followed, but not a\n"
    "link in a world-writable sticky folder (such as /tmp) owned neither by the one running\n"
    "nor by the folder's owner, which the kernel's protected_symlinks rule would not follow\n"
    "either: another user could point it at any file. Prints the picture's path and how many\n"
    "trace lines were written meanwhile, like every message of its own, on standard error.\n"
    "\n"
    "What it stops: the command and every process it started, in whatever process group or\n"
    "session it put itself, and whether or not its parent is still there: the command runs in a\n"
    "PID namespace of its own, in which every process gets SIGTERM, then SIGKILL if it is still\n"
    "there after 2 s; then the X server. The same happens however this tool ends, SIGKILL\n"
    "included (the namespace's first process sees it end, and the kernel sends the server\n"
    "SIGTERM), leaving only the temporary files. While this tool is stopped (Ctrl-Z, SIGSTOP),\n"
    "all the command started is stopped too, and continued with it. The run waits on the\n"
    "window while anything the command started runs: a command that starts the program and\n"
    "returns at once has not ended. Processes the command had another running program start\n"
    "for it (a D-Bus or systemd service, say) are not in its namespace and are not stopped. A\n"
    "user other than root makes the namespace in a user namespace of its own, in which the\n"
    "user's IDs stand for themselves. Where the system refuses that (user.max_user_namespaces\n"
    "0, some containers, a chroot), the command runs under a subreaper of this tool's, which\n"
    "stops it and what it started the same way, and this tool says in one line what that\n"
    "cannot promise.\n"
    "\n"
    "Exit status: 0 once the picture is saved; 1 with a message if it could not be; 2 for a\n"
    "wrong command line, before anything is started or touched. SIGINT, SIGTERM and SIGHUP\n"
    "(Ctrl-C, kill, a closed terminal) stop everything first, then end this tool by the same\n"
    "signal; they reach this tool alone, not the server or the command.\n";

// The options, for getopt_long, each named by its letter; none has a short form.
constexpr option kOptions[] = {
    {"picture", required_argument, nullptr, 'p'},
    {"trace", required_argument, nullptr, 't'},
    {"timeout", required_argument, nullptr, 's'},
    {"replace-executables", no_argument, nullptr, 'r'},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Longer than any first frame takes, even under valgrind on a loaded machine.
constexpr double kLongestTimeout = 3600.0;

void say(const std::string& message)
{
    std::cerr << "quorvane-headless: " << message << "\n";
}

// The quorvane binary in the folder this tool runs from.
std::string programBesideThisTool()
{
    // readlink writes no terminating null and reports failure as -1, so the buffer is cut to the
    // length returned, or to nothing.
    std::string self(4096, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    // For /opt/bin/quorvane-headless the last slash is at 8, so 9 characters stay and the result
    // is /opt/bin/quorvane. With an empty self, rfind gives npos, which wraps to 0 when 1 is
    // added, and the bare name is left.
    return self.substr(0, self.rfind('/') + 1) + "quorvane";
}

// --timeout's value: digits with at most one decimal point, above 0 and at most an hour. No
// sign, exponent, "inf" or "nan": those are no sensible number of seconds to wait.
std::optional<double> parseSeconds(const std::string& text)
{
    // The last condition asks for a digit, since an empty text and a lone point pass the other
    // two. So 2.5, .5 and 5. are taken, while 1e3 and -1 fail the first condition and 1.2.3 the
    // second.
    const bool plain = text.find_first_not_of("0123456789.") == std::string::npos &&
                       std::count(text.begin(), text.end(), '.') <= 1 &&
                       text.find_first_of("0123456789") != std::string::npos;
    if (!plain) {
        return std::nullopt;
    }
    const double seconds = std::strtod(text.c_str(), nullptr);
    // Said as the range it must lie in, so that NaN lies outside it.
    const bool inRange = seconds > 0.0 && seconds <= kLongestTimeout;
    if (!inRange) {
        return std::nullopt;
    }
    return seconds;
}

// Why the file `path`, given as `option`, cannot be written or replaced by this run, or nothing.
std::optional<std::string> problemWithFile(const std::string& option, const std::string& path,
                                           const HeadlessOptions& options)
{
    if (path.empty()) {
        return option + " takes the path of a file, not an empty one";
    }
    const std::string named = option + " " + path;
    if (const auto why = plumbing::notAPlainFile(path)) {
        return named + " is there and is " + *why +
               (option == "--trace"
                    ? ": the trace goes to a file, whose lines are counted after the run"
                    : "");
    }
    struct stat file = {};
    const bool there = stat(path.c_str(), &file) == 0;
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code error;
    if (!folder.empty() && !std::filesystem::is_directory(folder, error)) {
        return named + ": no folder " + folder.string();
    }
    if (auto why = forbiddenLink(path)) {
        return named + ": " + *why;
    }
    const auto command = plumbing::findExecutable(options.command.front());
    if (command && namesOneFile(path, *command)) {
        return named + " is the command to run (" + *command + "): it is never replaced";
    }
    if (there && (file.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0 &&
        !options.replaceExecutables) {
        return named + " is an executable file: it is replaced only with --replace-executables";
    }
    return std::nullopt;
}

// Called for a wrong command line: says what is wrong with it, and the usage, on standard
// error. Returns no options.
std::nullopt_t refused(const std::string& message)
{
    say(message);
    std::cerr << kUsage;
    return std::nullopt;
}

// Why the options cannot be used, or nothing.
std::optional<std::string> problemWith(const HeadlessOptions& options)
{
    for (const auto& [option, path] :
         {std::pair{"--picture", options.picture}, std::pair{"--trace", options.trace}}) {
        if (auto problem = problemWithFile(option, path, options)) {
            return problem;
        }
    }
    if (namesOneFile(options.picture, options.trace)) {
        return "--picture and --trace name the same file: " + options.picture;
    }
    return std::nullopt;
}

}  // namespace

std::optional<HeadlessOptions> parseHeadlessOptions(int argc, char** argv, int& status)
{
    HeadlessOptions options;
    status = 2;
    opterr = 0;
    for (int at = optind;; at = optind) {
        // The "+" ends the options at the first word that is none, as "--" does, so that the
        // command's own options are never read as this tool's.
        const int got = getopt_long(argc, argv, "+", kOptions, nullptr);
        // The end, or past a "--": the command follows. A word before any "--" is refused.
        if (got == -1 && (optind > at || optind == argc)) {
            break;
        }
        switch (got) {
        case 'p':
            options.picture = optarg;
            break;
        case 't':
            options.trace = optarg;
            break;
        case 'r':
            options.replaceExecutables = true;
            break;
        case 's':
            if (const auto seconds = parseSeconds(optarg)) {
                options.timeoutSeconds = *seconds;
                break;
            }
            return refused(std::string("--timeout takes a number of seconds above 0 and at most"
                                       " 3600, such as 15 or 2.5, not ") +
                           optarg);
        case 'h':
            std::cout << kUsage << "\n" << kHelp;
            status = 0;
            return std::nullopt;
        default:  // an unknown option, one without its value, or a word before "--"
            return refused(std::string("unknown option or missing value: ") + argv[at]);
        }
    }
    options.command.assign(argv + optind, argv + argc);
    if (options.command.empty()) {
        options.command = {programBesideThisTool()};
    }
    if (const auto problem = problemWith(options)) {
        say(*problem);
        return std::nullopt;
    }
    return options;
}
