// What a picture of the scene should show: its colours, the red square's pixel box, and where
// the projection puts that box. The tests and quorvane-check-frame (and through it the platform
// checks) judge the program's frames with these; the headless runner only waits for a picture
// that is not blank.
#pragma once

#include "picture.h"

#include <string>

namespace oracle {

inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kRed{255, 0, 0};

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
PictureSummary summarise(const Image& image);

// A box with edges between pixels, where the projection puts them in a picture of the size
// given.
struct ExactBox {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    int pictureWidth = 0;
    int pictureHeight = 0;
};

// Where the square of side 2 with its centre at eye-space (centreX, 0, centreZ) lands in a
// window of the given size, under the window's frustum (near plane 2 units away, spanning
// y from -1 to 1 and x from -ratio to ratio), clipped to the window. Needs centreZ below -2.
ExactBox projectedSquare(int width, int height, double centreX, double centreZ);

// Where the square lands once the drift has advanced `advances` times, 0.005 right and 0.01
// nearer each, onDisplay putting the square 9 units in front of that: after N idle turns the
// last one translated by the drift of the N - 1 before it.
ExactBox squareAfterAdvances(int width, int height, int advances);

// Whether a picture passed a check, and what was seen, to say either way.
struct Verdict {
    bool passed = false;
    std::string seen;
};

// The picture has the size `expected` is for and holds only pure white and pure red; the red
// pixels fill their bounding box, and each edge of that box is within one pixel of
// `expected`'s; and there are red pixels if the expected box holds the centre of a pixel, as
// OpenGL then colours that pixel.
Verdict showsOnlySquareAt(const Image& image, const ExactBox& expected);

// The picture is pure white all over.
Verdict isAllWhite(const Image& image);

// The program's first frame at the picture's size: the square centred, 9 units in front of
// the eye, with nothing but white around it.
Verdict isFirstFrame(const Image& image);

// The picture is the size of the program's window as it first opens (program_facts.h).
Verdict hasWindowSize(const Image& image);

// True once a frame of the program is in the picture: any pure red pixel shows.
bool showsRed(const Image& image);

}  // namespace oracle
