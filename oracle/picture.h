// Pictures of X windows: finding a top-level window by its title, asking it to close, reading
// its contents, and PNG files.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct Rgb {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(Rgb one, Rgb other)
    {
        return one.r == other.r && one.g == other.g && one.b == other.b;
    }
    friend bool operator!=(Rgb one, Rgb other) { return !(one == other); }
};

// 8-bit RGB pixels, row by row from the top-left corner, as X and PNG both store them.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<Rgb> pixels;

    Rgb at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }
    friend bool operator==(const Image& a, const Image& b)
    {
        return a.width == b.width && a.height == b.height && a.pixels == b.pixels;
    }
};

// The program's top-level window whose WM_NAME is `name`. Without a window manager, a child of
// the root window; while one runs, the window it manages (marked with WM_STATE), a child of the
// root or of a frame of the window manager's, and nothing until the window manager manages it.
std::optional<Window> findTopLevelWindow(Display* display, const std::string& name);

// The window's parent: the root, or a window manager's frame; 0 if the window has gone.
Window parentOf(Display* display, Window window);

// The window's property `name` of 32-bit items (windows, atoms, cardinals), as Xlib hands them
// back: in longs. Empty if it has none.
std::vector<long> longProperty(Display* display, Window window, const char* name);

// Asks the program to close its window, as a window manager does: a WM_DELETE_WINDOW client
// message. GLUT then ends the program, through exit(), so that a tracing tool keeps every call.
void closeThroughWindowManager(Display* display, Window window);

// True once the window is mapped and every ancestor is too: only then can its contents be read.
bool isViewable(Display* display, Window window);

// The window's contents as the X server shows them, or nothing when they cannot be read (the
// window is gone, not viewable, or not wholly on the screen). X errors of this call are
// caught, whatever error handler the caller has.
std::optional<Image> capture(Display* display, Window window);

// Writes an 8-bit RGB PNG file. On failure returns false and says why in `error`.
bool writePng(const std::string& path, const Image& image, std::string& error);

// The widest and tallest picture readPng reads: larger than any screen a window is shown on
// (an 8K display is 7680 x 4320), and small enough that a file's header, which says how much
// memory the pixels take before any is read, cannot ask for more than 200 MB.
inline constexpr unsigned kLargestSide = 8192;

// Reads a PNG file written by writePng (or any 8-bit RGB or RGBA PNG file) of at most
// kLargestSide pixels on a side, named by its path or open as `fd` (read from where it stands,
// and left open). On failure returns nothing and says why in `error`.
std::optional<Image> readPng(const std::string& path, std::string& error);
std::optional<Image> readPng(int fd, std::string& error);

}  // namespace support
