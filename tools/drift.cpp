// quorvane-drift: draws the picture of the drift.
//
//   quorvane-drift OUTPUT.png
//
// Draws the frames the program would show after 0, 100, 200, 300, 400, 500, 600 and 601 idle
// turns, each with the scene's own handlers on a real 640 x 480 GLUT window on a private X
// server (Xvfb), labels them with their number of turns and writes them side by side, two rows
// of four, as one PNG file. Prints the picture's path. Exit status: 0 once the picture is
// written; 1 with a message on standard error if it could not be, leaving any file already at
// OUTPUT.png as it was; 2 for a wrong command line.

#include "drift_picture.h"
#include "gl_window.h"
#include "picture.h"

#include <unistd.h>

#include <cstdio>
#include <exception>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: quorvane-drift OUTPUT.png\n";
        return 2;
    }
    const std::string output = argv[1];
    try {
        const plumbing::GlWindow window(drift::kPanelWidth, drift::kPanelHeight);
        const oracle::Image picture = drift::drawPicture(window);
        // Written beside the output first and then renamed over it, so that a failed write
        // leaves what was there.
        const std::string partial = output + ".partial-" + std::to_string(getpid());
        std::string error;
        if (!oracle::writePng(partial, picture, error)) {
            std::remove(partial.c_str());
            std::cerr << "quorvane-drift: cannot write " << output << ": " << error << "\n";
            return 1;
        }
        if (std::rename(partial.c_str(), output.c_str()) != 0) {
            std::remove(partial.c_str());
            std::cerr << "quorvane-drift: cannot write " << output << "\n";
            return 1;
        }
    } catch (const std::exception& error) {
        std::cerr << "quorvane-drift: " << error.what() << "\n";
        return 1;
    }
    std::cout << "picture: " << output << "\n";
    return 0;
}
