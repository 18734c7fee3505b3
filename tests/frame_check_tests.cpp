// The frame check, which every picture test and quorvane-check-frame lean on, shown small
// pictures made here: it passes the program's first frame and fails anything else, saying what
// it saw; and quorvane-check-frame refuses a PNG file too large for any frame before reading it.

#include <gtest/gtest.h>

#include "checks.h"
#include "files.h"
#include "frame_check.h"
#include "picture.h"
#include "program_facts.h"
#include "program_test.h"
#include "test_files.h"

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

Image allWhite(int width, int height)
{
    return {width, height,
            std::vector<Rgb>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                             kWhite)};
}

void paint(Image& image, int x, int y, Rgb colour)
{
    image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) +
                 static_cast<std::size_t>(x)] = colour;
}

// A white picture with red wherever the box holds a pixel's centre, as OpenGL fills a polygon.
Image pictureWith(int width, int height, const ExactBox& box)
{
    Image image = allWhite(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (box.left <= x + 0.5 && x + 0.5 < box.right && box.top <= y + 0.5 &&
                y + 0.5 < box.bottom) {
                paint(image, x, y, kRed);
            }
        }
    }
    return image;
}

Image firstFrame(int width, int height)
{
    return pictureWith(width, height, projectedSquare(width, height, 0.0, -9.0));
}

// A picture size and the pixels that the square's first frame there makes red, worked out by
// hand from the frustum (the square's edges h/9 pixels either side of the centre) and the rule
// that a pixel is filled where its centre lies inside.
struct Size : NamedCase {
    int width;
    int height;
    PixelBox red;  // [left, right) x [top, bottom)
};

// White, with red over the whole of `red`.
Image pictureWithRed(int width, int height, const PixelBox& red)
{
    Image image = allWhite(width, height);
    for (int y = red.top; y < red.bottom; ++y) {
        for (int x = red.left; x < red.right; ++x) {
            paint(image, x, y, kRed);
        }
    }
    return image;
}

class ExactFrame : public ::testing::TestWithParam<Size> {};

TEST_P(ExactFrame, Passes)
{
    const Size& size = GetParam();
    const Image picture = pictureWithRed(size.width, size.height, size.red);
    EXPECT_TRUE(holds(isFirstFrame(picture)));
    EXPECT_TRUE(
        holds(showsOnlySquareAt(picture, projectedSquare(size.width, size.height, 0.0, -9.0))));
}

const Size kSizes[] = {
    {{"Small"}, 64, 48, {27, 19, 37, 29}},            // box [26.7, 37.3) x [18.7, 29.3)
    {{"TheWindow"}, 640, 480, {267, 187, 373, 293}},  // [266.7, 373.3) x [186.7, 293.3)
    {{"Tall"}, 33, 77, {8, 30, 25, 47}},              // [7.9, 25.1) x [29.9, 47.1)
    {{"OnePixel"}, 1, 1, {0, 0, 1, 1}},  // [0.39, 0.61) holds the one pixel's centre: all red
};

INSTANTIATE_TEST_SUITE_P(Sizes, ExactFrame, ::testing::ValuesIn(kSizes), CaseName());

// The first frame at 64 x 48 (the square's box [26.7, 37.3) x [18.7, 29.3), its red pixels
// [27, 37) x [19, 29)), made wrong in one way.
constexpr int kWidth = 64;
constexpr int kHeight = 48;

// That first frame with its square moved by (dx, dy) pixels.
Image firstFrameShiftedBy(double dx, double dy)
{
    ExactBox box = projectedSquare(kWidth, kHeight, 0.0, -9.0);
    box.left += dx;
    box.right += dx;
    box.top += dy;
    box.bottom += dy;
    return pictureWith(kWidth, kHeight, box);
}

struct WrongFrame : NamedCase {
    Image (*make)();
    const char* seen;  // what the verdict says it saw
};

class NotTheFrame : public ::testing::TestWithParam<WrongFrame> {};

TEST_P(NotTheFrame, FailsSayingWhatWasSeen)
{
    const Image picture = GetParam().make();
    const Verdict verdict = showsOnlySquareAt(picture, projectedSquare(kWidth, kHeight, 0.0, -9.0));
    EXPECT_FALSE(verdict.passed) << verdict.seen;
    EXPECT_NE(verdict.seen.find(GetParam().seen), std::string::npos) << verdict.seen;
    EXPECT_FALSE(isFirstFrame(picture).passed) << isFirstFrame(picture).seen;
}

const WrongFrame kWrongFrames[] = {
    {{"ShiftedBy2Pixels"}, [] { return firstFrameShiftedBy(2, 0); }, "red box [29, 39) x [19, 29)"},
    {{"ShiftedBy2PixelsDown"},
     [] { return firstFrameShiftedBy(0, 2); },
     "red box [27, 37) x [21, 31)"},
    {{"OneGreyPixel"},
     [] {
         Image image = firstFrame(kWidth, kHeight);
         paint(image, 5, 40, {128, 128, 128});
         return image;
     },
     "1 pixels are neither pure white nor pure red"},
    {{"OneAlmostRedPixel"},
     [] {
         Image image = firstFrame(kWidth, kHeight);
         paint(image, 30, 20, {254, 0, 0});
         return image;
     },
     "1 pixels are neither pure white nor pure red"},
    {{"AHoleInTheBox"},
     [] {
         Image image = firstFrame(kWidth, kHeight);
         paint(image, 31, 23, kWhite);
         return image;
     },
     "the red pixels do not fill their box: 99 red in red box [27, 37) x [19, 29)"},
    {{"ASecondRedPatch"},
     [] {
         Image image = firstFrame(kWidth, kHeight);
         paint(image, 60, 44, kRed);
         paint(image, 61, 44, kRed);
         return image;
     },
     "the red pixels do not fill their box: 102 red in red box [27, 62) x [19, 45)"},
    {{"AllWhite"}, [] { return allWhite(kWidth, kHeight); }, "no red pixels"},
    {{"TheWrongSize"},
     [] {
         // The first frame's square as it was, in a larger picture: a window resized, say.
         return pictureWith(kWidth + 16, kHeight + 12, projectedSquare(kWidth, kHeight, 0.0, -9.0));
     },
     "a 80x60 picture, expected 64x48"},
};

INSTANTIATE_TEST_SUITE_P(WrongFrames, NotTheFrame, ::testing::ValuesIn(kWrongFrames), CaseName());

// A 1 x 1 PNG file whose header is then made to say `width` x `height`, its checksum mended
// to match: a file of some 70 bytes that asks for as much memory as its header likes.
std::string pngClaiming(const std::string& path, std::uint32_t width, std::uint32_t height)
{
    std::string error;
    if (!writePng(path, Image{1, 1, {kWhite}}, error)) {
        return error;
    }
    std::string bytes = readFile(path);
    // The signature (8 bytes), then the IHDR chunk: length (4), type (4), width (4), height (4)
    // and 5 bytes more, then the CRC of type and data (4). Numbers are big-endian.
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[16 + i] = static_cast<char>((width >> (24 - 8 * i)) & 0xffU);
        bytes[20 + i] = static_cast<char>((height >> (24 - 8 * i)) & 0xffU);
    }
    const auto crc =
        static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + 12), 17));
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xffU);
    }
    writeFile(path, bytes);
    return "";
}

Finished checkFrame(const std::vector<std::string>& arguments)
{
    ProgramLaunch launch;
    launch.command = {QUORVANE_CHECK_FRAME};
    launch.arguments = arguments;
    return runToEnd(launch, 30s);
}

struct PngFile : NamedCase {
    std::string (*write)(const std::string& path);  // says why it could not
    int status;
    const char* said;  // on standard output for a pass, else on standard error
};

class CheckFrameBinary : public ::testing::TestWithParam<PngFile> {};

TEST_P(CheckFrameBinary, SaysWhatItSaw)
{
    const std::string path = scratchDirectory() + "/picture with a space.png";
    ASSERT_EQ(GetParam().write(path), "");

    const Finished checked = checkFrame({path});

    ASSERT_TRUE(checked.status) << "still running";
    EXPECT_TRUE(endedSaying(checked, GetParam().status, path + ": " + GetParam().said));
}

std::string writeFrame(const std::string& path, const Image& image)
{
    std::string error;
    return writePng(path, image, error) ? "" : error;
}

const PngFile kPngFiles[] = {
    {{"TheFirstFrame"},
     [](const std::string& path) { return writeFrame(path, firstFrame(640, 480)); },
     0,
     "the first frame: red box [267, 373) x [187, 293)"},
    {{"OneWhitePixel"},
     [](const std::string& path) {
         const Image onePixel{1, 1, {kWhite}};
         return writeFrame(path, onePixel);
     },
     1,
     "not the first frame: no red pixels"},
    {{"ShiftedBy2Pixels"},
     [](const std::string& path) {
         ExactBox box = projectedSquare(640, 480, 0.0, -9.0);
         box.left += 2;
         box.right += 2;
         return writeFrame(path, pictureWith(640, 480, box));
     },
     1,
     "not the first frame: red box [269, 375)"},
    {{"AMillionPixelsSquare"},
     [](const std::string& path) { return pngClaiming(path, 1000000, 1000000); },
     1,
     "cannot read: the header says 1000000x1000000 pixels, more than any picture of a window"},
    {{"TwentyThousandPixelsSquare"},
     [](const std::string& path) { return pngClaiming(path, 20000, 20000); },
     1,
     "cannot read: the header says 20000x20000 pixels"},
    // The largest side is read and judged, one pixel more is not; width and height each.
    {{"TheLargestWidth"},
     [](const std::string& path) { return writeFrame(path, allWhite(kLargestSide, 1)); },
     1,
     "not the first frame: "},
    {{"TheLargestHeight"},
     [](const std::string& path) { return writeFrame(path, allWhite(1, kLargestSide)); },
     1,
     "not the first frame: "},
    {{"OneTooWide"},
     [](const std::string& path) { return pngClaiming(path, kLargestSide + 1, 1); },
     1,
     "cannot read: the header says 8193x1 pixels"},
    {{"OneTooTall"},
     [](const std::string& path) { return pngClaiming(path, 1, kLargestSide + 1); },
     1,
     "cannot read: the header says 1x8193 pixels"},
    {{"NotAPngFile"},
     [](const std::string& path) {
         writeFile(path, std::string(kTraceLine));
         return std::string();
     },
     1,
     "cannot read: "},
};

INSTANTIATE_TEST_SUITE_P(PngFiles, CheckFrameBinary, ::testing::ValuesIn(kPngFiles), CaseName());

// The command line: --window-size also holds each picture to the size the window opens at,
// saying the size it saw; "@" is a picture's path.
struct FrameCommandLine : NamedCase {
    std::vector<std::string> arguments;
    int status;
    const char* said;  // on standard output for status 0, else on standard error
};

class CheckFrameOptions : public ::testing::TestWithParam<FrameCommandLine> {};

TEST_P(CheckFrameOptions, SaysWhatItSaw)
{
    const std::string folder = scratchDirectory();
    ASSERT_EQ(writeFrame(folder + "/640x480.png", firstFrame(640, 480)), "");
    ASSERT_EQ(writeFrame(folder + "/64x48.png", firstFrame(64, 48)), "");
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().arguments) {
        arguments.push_back(argument[0] == '@' ? folder + "/" + argument.substr(1) : argument);
    }

    const Finished checked = checkFrame(arguments);

    ASSERT_TRUE(checked.status) << "still running";
    std::string expected = GetParam().said;
    if (expected[0] == '@') {
        expected = folder + "/" + expected.substr(1);
    }
    EXPECT_TRUE(endedSaying(checked, GetParam().status, expected));
}

const FrameCommandLine kFrameCommandLines[] = {
    {{"TheWindowsSize"},
     {"--window-size", "@640x480.png"},
     0,
     "@640x480.png: the first frame: red box [267, 373) x [187, 293), expected [266.667, 373.333) "
     "x [186.667, 293.333) in a 640x480 picture; the window's size, 640x480\n"},
    {{"AnotherSize"},
     {"--window-size", "@64x48.png"},
     1,
     "@64x48.png: not the first frame: a 64x48 picture, not the window's 640x480\n"},
    {{"AnotherSizeWithoutTheOption"}, {"@64x48.png"}, 0, "@64x48.png: the first frame: "},
    {{"Help"}, {"--help"}, 0, "usage: quorvane-check-frame [--window-size] FILE.png...\n"},
    {{"NoPicture"}, {"--window-size"}, 2, "usage: quorvane-check-frame [--window-size]"},
    {{"AnUnknownOption"}, {"--size", "@640x480.png"}, 2, "unknown option: --size\nusage: "},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, CheckFrameOptions, ::testing::ValuesIn(kFrameCommandLines),
                         CaseName());

// One wrong picture among good ones fails the run; each picture gets its own line.
TEST(CheckFrameBinary, FailsIfAnyPictureIsWrong)
{
    const std::string folder = scratchDirectory();
    ASSERT_EQ(writeFrame(folder + "/good.png", firstFrame(640, 480)), "");
    ASSERT_EQ(writeFrame(folder + "/white.png", allWhite(3, 3)), "");

    const Finished checked =
        checkFrame({folder + "/good.png", folder + "/white.png", folder + "/good.png"});

    ASSERT_TRUE(checked.status) << "still running";
    EXPECT_TRUE(exitedWith(checked.status, 1));
    EXPECT_EQ(std::count(checked.out.begin(), checked.out.end(), '\n'), 2) << checked.out;
    EXPECT_NE(checked.err.find(folder + "/white.png: not the first frame"), std::string::npos)
        << checked.err;
}

}  // namespace
