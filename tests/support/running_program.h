// The real quorvane binary, started on a private X server as a user would start it, with its
// standard output and error kept in files.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "child_process.h"
#include "picture.h"

#include <X11/Xlib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

using process::ChildOptions;
using process::ChildProcess;
using process::Descriptor;
using process::readFile;

struct ProgramLaunch {
    std::vector<std::string> arguments;
    std::optional<std::string> display;  // DISPLAY's value; nothing leaves DISPLAY unset
    std::optional<Descriptor> in;        // standard input: /dev/null unless given
    std::optional<Descriptor> out;       // standard output: a file of ours unless given
    std::optional<Descriptor> err;       // standard error: likewise
    std::vector<std::string> command = {QUORVANE_BINARY};  // what runs the binary (strace, ...)
};

class RunningProgram {
public:
    explicit RunningProgram(const ProgramLaunch& launch);

    ChildProcess& process() { return *process_; }
    std::string standardOutput() const { return readFile(outPath_); }
    std::string standardError() const { return readFile(errPath_); }
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::string outPath_;
    std::string errPath_;
    std::unique_ptr<ChildProcess> process_;
};

// A fresh directory of its own under the build tree.
std::string scratchDirectory();

// The program's top-level window once it is on the screen, waiting at most `timeout`.
std::optional<Window> waitForWindow(Display* display, std::chrono::milliseconds timeout);

// A picture of the window taken once `condition` holds for it, waiting at most `timeout`; if it
// never holds, the last picture taken, so that a failing test can save what it saw.
std::optional<picture::Image> waitForPicture(Display* display, Window window,
                                             bool (*condition)(const picture::Image&),
                                             std::chrono::milliseconds timeout);

// Asks the program to close its window, as a window manager does: a WM_DELETE_WINDOW client
// message. GLUT then ends the program.
void closeThroughWindowManager(Display* display, Window window);

// True once a frame of the program is in the window: any pure red pixel shows.
bool showsRed(const picture::Image& image);

}  // namespace testing_support
