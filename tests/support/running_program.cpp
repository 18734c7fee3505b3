// The real quorvane binary, started on a private X server as a user would start it.

#include "running_program.h"

#include "picture_checks.h"
#include "x_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testing_support {

// Starts the binary with its output going to files in a fresh scratch directory, and gives tests
// the means to wait for its window and pictures and to ask it to close. The waiting functions poll
// through waitUntil and report a timeout in their return value instead of throwing. Setting up the
// directory or the output files throws on failure.
RunningProgram::RunningProgram(const ProgramLaunch& launch)
    : directory_(scratchDirectory()), outPath_(directory_ + "/stdout"),
      errPath_(directory_ + "/stderr")
{
    // Both files are made even if the launch brings its own descriptors, so standardOutput() and
    // standardError() have a file to read, which then stays empty.
    const int outFile = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int errFile = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (outFile < 0 || errFile < 0) {
        throw std::runtime_error("cannot create the output files in " + directory_);
    }
    ChildOptions options;
    options.argv = launch.command;
    // Arguments follow the whole command, so they still reach the binary when the command puts a
    // tool such as strace in front.
    options.argv.insert(options.argv.end(), launch.arguments.begin(), launch.arguments.end());
    options.environment = {{"DISPLAY", launch.display}};
    options.in = launch.in.value_or(Descriptor::devNull());
    options.out = launch.out.value_or(Descriptor::from(outFile));
    options.err = launch.err.value_or(Descriptor::from(errFile));
    process_ = std::make_unique<ChildProcess>(options);
    close(outFile);
    close(errFile);
}

std::string scratchDirectory()
{
    // mkdtemp replaces the X's in place, so `pattern` itself ends up as the directory's name.
    std::string pattern = std::string(QUORVANE_TEST_SCRATCH) + "/run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

std::optional<Window> waitForWindow(Display* display, std::chrono::milliseconds timeout)
{
    std::optional<Window> window;
    const bool shown = waitUntil(
        [&] {
            window = picture::findTopLevelWindow(display, "Quorvane");
            return window && picture::isViewable(display, *window);
        },
        timeout);
    // A window that was found but never became viewable is dropped here.
    return shown ? window : std::nullopt;
}

std::optional<picture::Image> waitForPicture(Display* display, Window window,
                                             bool (*condition)(const picture::Image&),
                                             std::chrono::milliseconds timeout)
{
    std::optional<picture::Image> image;
    // The outcome of the wait is not returned: callers must test the condition again on the
    // picture they get, as startProgram does with showsRed.
    waitUntil(
        [&] {
            image = picture::capture(display, window);
            return image && condition(*image);
        },
        timeout);
    return image;
}

void closeThroughWindowManager(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, whatever
    // events it selected.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent only queues the request; unflushed, it could sit in the buffer while the test
    // waits for the program to exit.
    XFlush(display);
}

bool showsRed(const picture::Image& image)
{
    return std::find(image.pixels.begin(), image.pixels.end(), kRed) != image.pixels.end();
}

}  // namespace testing_support
