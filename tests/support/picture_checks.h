// What the tests look for in a picture of the scene: its colours, the red square's pixel box and
// where the projection says that box should be. A picture test that fails saves what it saw.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "picture.h"

#include <string>

namespace testing_support {

inline constexpr picture::Rgb kWhite{255, 255, 255};
inline constexpr picture::Rgb kRed{255, 0, 0};

// Pixel rows count from the top, as in the picture; right and bottom are exclusive.
struct PixelBox {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

struct PictureSummary {
    long redPixels = 0;
    long otherPixels = 0;  // neither pure white nor pure red
    PixelBox redBox;       // the bounding box of the red pixels, if there are any
};
PictureSummary summarise(const picture::Image& image);

// The same box with edges between pixels, where the projection puts them.
struct ExactBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Where the square of side 2 with its centre at eye-space (centreX, 0, centreZ) lands in a
// window of the given size, under the window's frustum (near plane 2 units away, spanning
// y from -1 to 1 and x from -ratio to ratio), clipped to the window. Needs centreZ below -2.
ExactBox projectedSquare(int width, int height, double centreX, double centreZ);

// The picture holds only pure white and pure red, the red pixels fill their bounding box, and
// each edge of that box is within one pixel of `expected`'s.
::testing::AssertionResult showsOnlySquareAt(const picture::Image& image, const ExactBox& expected);

// The picture is pure white all over.
::testing::AssertionResult isAllWhite(const picture::Image& image);

// Saves the picture as PNG under the build tree, and prints its path, if the current test has
// failed by the time this goes out of scope (however it leaves, ASSERT included).
class SavePictureOnFailure {
public:
    SavePictureOnFailure(const picture::Image& image, std::string label);
    ~SavePictureOnFailure();
    SavePictureOnFailure(const SavePictureOnFailure&) = delete;
    SavePictureOnFailure& operator=(const SavePictureOnFailure&) = delete;

private:
    const picture::Image& image_;
    std::string label_;
};

}  // namespace testing_support
