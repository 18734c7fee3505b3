// The command line of the two checks of files, quorvane-check-frame and quorvane-check-trace.

#include "file_check.h"

#include "descriptors.h"

#include <getopt.h>

#include <iostream>
#include <vector>

namespace tools {

namespace {

// Judges each file with `check`, or says why it cannot be read unless it is a plain file that
// opens. Returns 0 if each passed, else 1.
int checkEach(const std::vector<const char*>& files, bool withOption,
              const std::function<bool(int fd, const char* path, bool withOption)>& check)
{
    int status = 0;
    for (const char* path : files) {
        std::string error;
        const plumbing::FileDescriptor file = plumbing::openPlainFile(path, error);
        if (file.get() < 0) {
            std::cerr << path << ": cannot read: " << error << "\n";
            status = 1;
        } else if (!check(file.get(), path, withOption)) {
            status = 1;
        }
    }
    return status;
}

}  // namespace

int runFileCheck(int argc, char** argv, const std::string& tool, const std::string& option,
                 const std::string& usage,
                 const std::function<bool(int fd, const char* path, bool withOption)>& check)
{
    // The tool's option and --help (-h), for getopt_long. Its "-" hands over each file where
    // it stands, so that an option counts before or after the files, POSIXLY_CORRECT or not.
    const std::string name = option.substr(2);  // without its "--"
    const struct option options[] = {
        {name.c_str(), no_argument, nullptr, 'o'},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    bool withOption = false;
    std::vector<const char*> files;
    opterr = 0;
    for (int at = optind, got = 0; got != -1; at = optind) {
        got = getopt_long(argc, argv, "-h", options, nullptr);
        if (got == 1) {
            files.push_back(optarg);
        } else if (got == 'o') {
            withOption = true;
        } else if (got == 'h') {
            std::cout << usage;
            return 0;
        } else if (got != -1) {
            std::cerr << tool << ": unknown option: " << argv[at] << "\n" << usage;
            return 2;
        }
    }
    // After "--", every argument is a file.
    files.insert(files.end(), argv + optind, argv + argc);
    if (files.empty()) {
        std::cerr << tool << ": no file to check\n" << usage;
        return 2;
    }
    return checkEach(files, withOption, check);
}

}  // namespace tools
