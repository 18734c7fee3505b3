// What the tests look for in a picture of the scene, and saving the pictures of failed tests.

#include "picture_checks.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <iostream>
#include <sstream>

namespace testing_support {

// Reduces a picture of the scene to pixel counts and the bounding box of its red pixels, and works
// out where the projection should put the square. showsOnlySquareAt joins the two: it summarises
// the picture and compares the red box with an ExactBox such as projectedSquare returns. Colours
// are compared exactly, so a blended edge pixel counts as neither white nor red.
// SavePictureOnFailure acts only in its destructor, once the test's outcome so far is known.
PictureSummary summarise(const picture::Image& image)
{
    PictureSummary summary;
    PixelBox& box = summary.redBox;
    // Starts inside out, so that the first red pixel sets all four edges: in a 10 x 10 picture,
    // red at (3, 4) turns {10, 10, 0, 0} into {3, 4, 4, 5}.
    box = {image.width, image.height, 0, 0};
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const picture::Rgb pixel = image.at(x, y);
            if (pixel == kRed) {
                ++summary.redPixels;
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x + 1),
                       std::max(box.bottom, y + 1)};
            } else if (pixel != kWhite) {
                ++summary.otherPixels;
            }
        }
    }
    // Without red the box would still be inside out, with a negative width and height.
    if (summary.redPixels == 0) {
        box = {};
    }
    return summary;
}

ExactBox projectedSquare(int width, int height, double centreX, double centreZ)
{
    // The window's aspect ratio as the program holds it, in single precision.
    const double ratio =
        static_cast<double>(static_cast<float>(width) / static_cast<float>(height));
    const double distance = -centreZ;
    // Normalised device coordinates: x_ndc = 2 x / (ratio d), y_ndc = 2 y / d for a point at
    // depth d, since the near plane 2 units away spans x +-ratio and y +-1.
    const auto column = [&](double x) {
        const double ndc = std::clamp(2.0 * x / (ratio * distance), -1.0, 1.0);
        return (ndc + 1.0) * width / 2.0;
    };
    const auto row = [&](double y) {
        const double ndc = std::clamp(2.0 * y / distance, -1.0, 1.0);
        // Flipped, because y grows upwards in ndc while pixel rows count from the top.
        return (1.0 - ndc) * height / 2.0;
    };
    return {column(centreX - 1.0), row(1.0), column(centreX + 1.0), row(-1.0)};
}

::testing::AssertionResult showsOnlySquareAt(const picture::Image& image, const ExactBox& expected)
{
    const PictureSummary summary = summarise(image);
    const PixelBox& box = summary.redBox;
    std::ostringstream seen;
    seen << "red box [" << box.left << ", " << box.right << ") x [" << box.top << ", " << box.bottom
         << "), expected [" << expected.left << ", " << expected.right << ") x [" << expected.top
         << ", " << expected.bottom << ")";
    if (summary.otherPixels != 0) {
        return ::testing::AssertionFailure()
               << summary.otherPixels << " pixels are neither pure white nor pure red";
    }
    // A hole or a stray red pixel leaves fewer red pixels than the box's area. With no red at all
    // both sides are 0, and the edge comparison below decides.
    if (summary.redPixels != static_cast<long>(box.width()) * box.height()) {
        return ::testing::AssertionFailure()
               << "the red pixels do not fill their box: " << summary.redPixels << " red in "
               << seen.str();
    }
    // Expected edges fall between pixels while seen ones are whole: 120.4 accepts 120 or 121.
    const bool within =
        std::abs(box.left - expected.left) <= 1.0 && std::abs(box.right - expected.right) <= 1.0 &&
        std::abs(box.top - expected.top) <= 1.0 && std::abs(box.bottom - expected.bottom) <= 1.0;
    if (!within) {
        return ::testing::AssertionFailure() << seen.str();
    }
    return ::testing::AssertionSuccess() << seen.str();
}

::testing::AssertionResult isAllWhite(const picture::Image& image)
{
    const long total = static_cast<long>(image.width) * image.height;
    const long white = std::count(image.pixels.begin(), image.pixels.end(), kWhite);
    // An empty picture has no pixel that isn't white, so it is refused explicitly.
    if (total == 0 || white != total) {
        return ::testing::AssertionFailure()
               << (total - white) << " of " << total << " pixels are not white";
    }
    return ::testing::AssertionSuccess();
}

// Keeps a reference to the image, which must therefore outlive this object.
SavePictureOnFailure::SavePictureOnFailure(const picture::Image& image, std::string label)
    : image_(image), label_(std::move(label))
{
}

SavePictureOnFailure::~SavePictureOnFailure()
{
    if (!::testing::Test::HasFailure()) {
        return;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name() + "." + label_;
    // Names of parameterised tests contain slashes, which would otherwise be taken for folders in
    // the path.
    std::replace_if(
        name.begin(), name.end(),
        [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '.' && c != '-';
        },
        '_');
    const std::string path = std::string(QUORVANE_TEST_PICTURES) + "/" + name + ".png";
    std::string error;
    // An empty picture is never written, so `error` stays empty and the message below can tell
    // that case from a failed write.
    if (image_.width > 0 && picture::writePng(path, image_, error)) {
        std::cerr << "picture seen: " << path << "\n";
    } else {
        std::cerr << "picture not saved: " << path << ": "
                  << (error.empty() ? "no picture was taken" : error) << "\n";
    }
}

}  // namespace testing_support
