// quorvane-snapshot: saves the contents of a program's top-level X window as a PNG file.
//
//   quorvane-snapshot [-display NAME] [--window TITLE] [--timeout SECONDS] OUTPUT.png
//
// It waits until a top-level window with the given title (default "Quorvane") is on the screen
// and has drawn its first frame, that is until its contents are no longer those of a window
// that nothing has drawn into yet, then saves them. It exits 0 once the picture is saved, and 1
// with a message on standard error when no such window showed within the time allowed (default
// 10 seconds), or the file could not be written.

#include "picture.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

struct Options {
    std::string display;  // empty: the DISPLAY environment variable's
    std::string title = "Quorvane";
    double timeoutSeconds = 10.0;
    std::string output;
};

int usage(const std::string& problem)
{
    std::cerr << "quorvane-snapshot: " << problem << "\n"
              << "usage: quorvane-snapshot [-display NAME] [--window TITLE]"
                 " [--timeout SECONDS] OUTPUT.png\n";
    return 2;
}

// True for the contents of a window before its first frame: every pixel the same colour, the
// window's background. A frame of the program has two colours.
bool isBlank(const picture::Image& image)
{
    for (const picture::Rgb& pixel : image.pixels) {
        if (pixel != image.pixels.front()) {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if ((argument == "-display" || argument == "--display") && hasValue) {
            options.display = argv[++i];
        } else if (argument == "--window" && hasValue) {
            options.title = argv[++i];
        } else if (argument == "--timeout" && hasValue) {
            char* end = nullptr;
            options.timeoutSeconds = std::strtod(argv[++i], &end);
            if (*end != '\0' || !(options.timeoutSeconds > 0.0)) {
                return usage("--timeout takes a number of seconds above 0");
            }
        } else if (!argument.empty() && argument[0] == '-') {
            return usage("unknown option or missing value: " + argument);
        } else if (options.output.empty()) {
            options.output = argument;
        } else {
            return usage("one output file only");
        }
    }
    if (options.output.empty()) {
        return usage("no output file");
    }

    Display* display = XOpenDisplay(options.display.empty() ? nullptr : options.display.c_str());
    if (display == nullptr) {
        std::cerr << "quorvane-snapshot: cannot open X display \""
                  << XDisplayName(options.display.empty() ? nullptr : options.display.c_str())
                  << "\"\n";
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration<double>(options.timeoutSeconds);
    std::optional<picture::Image> image;
    while (Clock::now() < deadline) {
        if (const auto window = picture::findTopLevelWindow(display, options.title)) {
            image = picture::capture(display, *window);
            if (image && !isBlank(*image)) {
                break;
            }
        }
        image.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);

    if (!image) {
        std::cerr << "quorvane-snapshot: no window \"" << options.title << "\" drew a frame within "
                  << options.timeoutSeconds << " s\n";
        return 1;
    }
    std::string error;
    if (!picture::writePng(options.output, *image, error)) {
        std::cerr << "quorvane-snapshot: cannot write " << options.output << ": " << error << "\n";
        return 1;
    }
    return 0;
}
