// quorvane-check-frame: says whether pictures show the program's first frame.
//
//   quorvane-check-frame [--window-size] FILE.png...
//
// A first frame holds only pure white and pure red, and its red pixels fill one box whose
// edges each lie within a pixel of where the perspective projection puts the centred square at
// the picture's size; a picture without red is no first frame. With --window-size each picture
// must also be the size the program's window opens at (program_facts.h). A picture more than 8192
// pixels wide or tall cannot be one and is refused unread, as is a folder, FIFO or device
// (file_check.h). Prints one line per picture, saying what it saw. Exit status: 0 if every picture
// is a first frame, 1 if one is not or cannot be read, 2 for a wrong command line.

#include "file_check.h"
#include "frame_check.h"
#include "picture.h"
#include "program_facts.h"

#include <iostream>
#include <string>

namespace {

// The usage, with the window's size from the facts the tools hold of the program.
std::string usage()
{
    return "usage: quorvane-check-frame [--window-size] FILE.png...\n"
           "Says whether each picture is the program's first frame: only pure white and pure\n"
           "red, the red pixels filling one box within a pixel of where the projection puts the\n"
           "centred square at the picture's size. With --window-size each must also be the size\n"
           "the window opens at, " +
           std::to_string(oracle::kWindowWidth) + "x" + std::to_string(oracle::kWindowHeight) +
           ". Prints what it saw per picture. A folder, FIFO or device is not read.\n"
           "Exit status: 0 if every picture is a first frame, 1 if one is not or cannot be read\n"
           "(or is not a plain file), 2 for a wrong command line.\n";
}

// What the picture at `path`, open as `fd`, is, as one line: on standard output if it passes,
// else on standard error. Returns whether it passed.
bool check(int fd, const char* path, bool windowSize)
{
    std::string error;
    const auto image = oracle::readPng(fd, error);
    if (!image) {
        std::cerr << path << ": cannot read: " << error << "\n";
        return false;
    }
    const oracle::Verdict size = oracle::hasWindowSize(*image);
    if (windowSize && !size.passed) {
        std::cerr << path << ": not the first frame: " << size.seen << "\n";
        return false;
    }
    const oracle::Verdict verdict = oracle::isFirstFrame(*image);
    (verdict.passed ? std::cout : std::cerr)
        << path << ": " << (verdict.passed ? "the first frame: " : "not the first frame: ")
        << verdict.seen << (windowSize ? "; " + size.seen : "") << "\n";
    return verdict.passed;
}

}  // namespace

int main(int argc, char** argv)
{
    return tools::runFileCheck(argc, argv, "quorvane-check-frame", "--window-size", usage(), check);
}
