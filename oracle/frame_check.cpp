// What a picture of the scene should show.

#include "frame_check.h"

#include "program_facts.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace oracle {

// Judges a picture in two halves that meet in showsOnlySquareAt: summarise reduces the pixels to
// counts and a bounding box, and projectedSquare computes with the frustum's arithmetic where the
// square's edges should fall. isFirstFrame and squareAfterAdvances supply particular positions to
// that projection. isAllWhite, hasWindowSize and showsRed look at the picture alone. Nothing is
// kept between calls, so the checks can run in any order.
PictureSummary summarise(const Image& image)
{
    PictureSummary summary;
    PixelBox& box = summary.redBox;
    // Starts inside out, so that the first red pixel sets all four edges through min and max.
    box = {image.width, image.height, 0, 0};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const Rgb pixel = image.at(x, y);
            if (pixel == kRed) {
                ++summary.redPixels;
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            } else if (pixel != kWhite) {
                ++summary.otherPixels;
            }
        }
    }
    // Without red the box would stay inside out with negative sides; zeros give it an empty area
    // that agrees with the count of 0.
    if (summary.redPixels == 0) {
        box = {};
    }
    return summary;
}

// For 640 x 480 and a centre at (0, -9), the ratio is 4/3 and the right edge's ndc is 2 / 12, so
// the columns run from 266.67 to 373.33 and the rows from 186.67 to 293.33.
ExactBox projectedSquare(int width, int height, double centreX, double centreZ)
{
    // The window's aspect ratio as the program holds it, in single precision.
    const auto ratio = static_cast<double>(static_cast<float>(width) / static_cast<float>(height));
    const double distance = -centreZ;
    // Normalised device coordinates: x_ndc = 2 x / (ratio d), y_ndc = 2 y / d for a point at
    // depth d, since the near plane 2 units away spans x +-ratio and y +-1.
    const auto column = [&](double x) {
        const double ndc = std::clamp(2.0 * x / (ratio * distance), -1.0, 1.0);
        return (ndc + 1.0) * width / 2.0;
    };
    // Subtracted from 1, unlike in column, because ndc y grows upwards and picture rows count
    // downwards.
    const auto row = [&](double y) {
        const double ndc = std::clamp(2.0 * y / distance, -1.0, 1.0);
        return (1.0 - ndc) * height / 2.0;
    };
    return {column(centreX - 1.0), row(1.0), column(centreX + 1.0), row(-1.0), width, height};
}

// 100 advances put the centre at (0.5, -8). projectedSquare needs it below -2, so `advances` must
// stay under 700.
ExactBox squareAfterAdvances(int width, int height, int advances)
{
    return projectedSquare(width, height, 0.005 * advances, 0.01 * advances - 9.0);
}

namespace {

// How many pixel centres (i + 0.5) lie in [from, to).
long centresWithin(double from, double to)
{
    // From 266.67 to 373.33 this is 373 - 267 = 106 centres. A centre exactly on `from` counts,
    // one exactly on `to` does not.
    return std::max(0L, static_cast<long>(std::ceil(to - 0.5) - std::ceil(from - 0.5)));
}

}  // namespace

Verdict showsOnlySquareAt(const Image& image, const ExactBox& expected)
{
    const PictureSummary summary = summarise(image);
    const PixelBox& box = summary.redBox;
    std::ostringstream seen;
    seen << "red box [" << box.left << ", " << box.right << ") x [" << box.top << ", " << box.bottom
         << "), expected [" << expected.left << ", " << expected.right << ") x [" << expected.top
         << ", " << expected.bottom << ") in a " << image.width << "x" << image.height
         << " picture";
    // Compared first, as pixel edges mean nothing against a box worked out for another size.
    if (image.width != expected.pictureWidth || image.height != expected.pictureHeight) {
        return {false, "a " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                           " picture, expected " + std::to_string(expected.pictureWidth) + "x" +
                           std::to_string(expected.pictureHeight)};
    }
    if (summary.otherPixels != 0) {
        return {false, std::to_string(summary.otherPixels) +
                           " pixels are neither pure white nor pure red; " + seen.str()};
    }
    // The box encloses every red pixel, so a hole or a missing corner leaves the count below its
    // area. The cast makes the product a long.
    if (summary.redPixels != static_cast<long>(box.width()) * box.height()) {
        return {false, "the red pixels do not fill their box: " +
                           std::to_string(summary.redPixels) + " red in " + seen.str()};
    }
    const long coveredPixels =
        centresWithin(expected.left, expected.right) * centresWithin(expected.top, expected.bottom);
    if (summary.redPixels == 0 && coveredPixels != 0) {
        return {false, "no red pixels: " + seen.str()};
    }
    const bool within =
        std::abs(box.left - expected.left) <= 1.0 && std::abs(box.right - expected.right) <= 1.0 &&
        std::abs(box.top - expected.top) <= 1.0 && std::abs(box.bottom - expected.bottom) <= 1.0;
    return {within, seen.str()};
}

Verdict isAllWhite(const Image& image)
{
    // An empty picture has no pixel that is not white, so `total` is tested as well to fail it.
    const long total = static_cast<long>(image.width) * image.height;
    const long white = std::count(image.pixels.begin(), image.pixels.end(), kWhite);
    return {total != 0 && white == total, std::to_string(total - white) + " of " +
                                              std::to_string(total) + " pixels are not white"};
}

// Projects for the picture's own size, so a wrong window size goes unnoticed here; hasWindowSize
// checks that.
Verdict isFirstFrame(const Image& image)
{
    return showsOnlySquareAt(image, projectedSquare(image.width, image.height, 0.0, -9.0));
}

Verdict hasWindowSize(const Image& image)
{
    const std::string seen = std::to_string(image.width) + "x" + std::to_string(image.height);
    if (image.width != kWindowWidth || image.height != kWindowHeight) {
        return {false, "a " + seen + " picture, not the window's " + std::to_string(kWindowWidth) +
                           "x" + std::to_string(kWindowHeight)};
    }
    return {true, "the window's size, " + seen};
}

bool showsRed(const Image& image)
{
    return std::find(image.pixels.begin(), image.pixels.end(), kRed) != image.pixels.end();
}

}  // namespace oracle
