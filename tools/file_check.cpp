// The command line of the two checks of files, quorvane-check-frame and quorvane-check-trace.

#include "file_check.h"

#include "descriptors.h"

#include <iostream>
#include <vector>

namespace tools {

int runFileCheck(int argc, char** argv, const std::string& tool, const std::string& option,
                 const std::string& usage,
                 const std::function<bool(int fd, const char* path, bool withOption)>& check)
{
    bool withOption = false;
    std::vector<const char*> files;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            files.push_back(argv[i]);
        } else if (argument == "--") {
            optionsEnded = true;
        } else if (argument == option) {
            withOption = true;
        } else if (argument == "--help" || argument == "-h") {
            std::cout << usage;
            return 0;
        } else {
            std::cerr << tool << ": unknown option: " << argument << "\n" << usage;
            return 2;
        }
    }
    if (files.empty()) {
        std::cerr << tool << ": no file to check\n" << usage;
        return 2;
    }
    int status = 0;
    for (const char* path : files) {
        std::string error;
        const support::FileDescriptor file = support::openPlainFile(path, error);
        if (file.get() < 0) {
            std::cerr << path << ": cannot read: " << error << "\n";
            status = 1;
        } else if (!check(file.get(), path, withOption)) {
            status = 1;
        }
    }
    return status;
}

}  // namespace tools
