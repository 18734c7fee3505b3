// Pictures as pixels, as the program's window shows them and PNG files hold them. Reading them
// from an X window is plumbing/x_windows.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace oracle {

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

}  // namespace oracle
