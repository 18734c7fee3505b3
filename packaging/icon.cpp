// quorvane-icon: draws the program's icon, its first frame at a square size: the centred red
// square on white, where the perspective projection puts it.
//
//   quorvane-icon FILE.svg        the scalable icon, the square's edges exact
//   quorvane-icon FILE.png SIZE   SIZE x SIZE pixels, red where a pixel's centre lies inside
//                                 the square, as OpenGL colours them
//
// Run by the build; the icons it writes are installed in the hicolor theme. Exit status 0 once
// the file is written, 1 if it could not be, 2 for a wrong command line.

#include "frame_check.h"
#include "picture.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

namespace {

// The square in the first frame, 9 units in front of the eye.
oracle::ExactBox squareIn(int size)
{
    return oracle::projectedSquare(size, size, 0.0, -9.0);
}

bool writeSvg(const std::string& path)
{
    // In a viewBox of the picture's size, so that the square's edges are exact at any scale.
    constexpr int kSide = 256;
    const oracle::ExactBox box = squareIn(kSide);
    std::ofstream out(path);
    out << R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" << kSide << R"(" height=")" << kSide
        << R"(" viewBox="0 0 )" << kSide << " " << kSide << "\">\n"
        << R"(  <rect width=")" << kSide << R"(" height=")" << kSide << R"(" fill="#ffffff"/>)"
        << "\n"
        << R"(  <rect x=")" << box.left << R"(" y=")" << box.top << R"(" width=")"
        << box.right - box.left << R"(" height=")" << box.bottom - box.top
        << R"(" fill="#ff0000"/>)"
        << "\n"
        << "</svg>\n";
    out.close();
    if (!out) {
        std::cerr << "quorvane-icon: cannot write " << path << "\n";
        return false;
    }
    return true;
}

bool writePicture(const std::string& path, int size)
{
    const oracle::ExactBox box = squareIn(size);
    oracle::Image image{size, size, {}};
    image.pixels.reserve(static_cast<std::size_t>(size) * static_cast<std::size_t>(size));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double centreX = x + 0.5;
            const double centreY = y + 0.5;
            const bool inside = centreX > box.left && centreX < box.right && centreY > box.top &&
                                centreY < box.bottom;
            image.pixels.push_back(inside ? oracle::kRed : oracle::kWhite);
        }
    }
    std::string error;
    if (!oracle::writePng(path, image, error)) {
        std::cerr << "quorvane-icon: cannot write " << path << ": " << error << "\n";
        return false;
    }
    return true;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string usage = "usage: quorvane-icon FILE.svg | quorvane-icon FILE.png SIZE\n";
    if (argc == 2 && endsWith(argv[1], ".svg")) {
        return writeSvg(argv[1]) ? 0 : 1;
    }
    if (argc == 3 && endsWith(argv[1], ".png")) {
        const std::string text = argv[2];
        int size = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), size);
        if (error != std::errc() || end != text.data() + text.size() || size < 16 || size > 1024) {
            std::cerr << "quorvane-icon: the size is a number of pixels from 16 to 1024\n";
            return 2;
        }
        return writePicture(argv[1], size) ? 0 : 1;
    }
    std::cerr << usage;
    return 2;
}
