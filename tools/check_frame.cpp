// quorvane-check-frame: says whether pictures show the program's first frame.
//
//   quorvane-check-frame FILE.png...
//
// A first frame holds only pure white and pure red, and its red pixels fill one box whose
// edges each lie within a pixel of where the perspective projection puts the centred square at
// the picture's size; a picture without red is no first frame. A picture more than 8192
// pixels wide or tall cannot be one and is refused unread. Prints one line per picture, saying
// what it saw. Exit status: 0 if every picture is a first frame, 1 if one is not or cannot be
// read, 2 without a file to check.

#include "frame_check.h"
#include "picture.h"

#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: quorvane-check-frame FILE.png...\n";
        return 2;
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::string error;
        const auto image = support::readPng(argv[i], error);
        if (!image) {
            std::cerr << argv[i] << ": cannot read: " << error << "\n";
            status = 1;
            continue;
        }
        const support::Verdict verdict = support::isFirstFrame(*image);
        (verdict.passed ? std::cout : std::cerr)
            << argv[i] << ": " << (verdict.passed ? "the first frame: " : "not the first frame: ")
            << verdict.seen << "\n";
        if (!verdict.passed) {
            status = 1;
        }
    }
    return status;
}
