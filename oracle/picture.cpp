// Pictures as pixels: PNG files written and read with libpng's simplified API.

#include "picture.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace oracle {

static_assert(sizeof(Rgb) == 3, "Image::pixels is handed to libpng as packed RGB bytes");

bool writePng(const std::string& path, const Image& image, std::string& error)
{
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(image.width);
    png.height = static_cast<png_uint_32>(image.height);
    png.format = PNG_FORMAT_RGB;
    if (png_image_write_to_file(&png, path.c_str(), 0, image.pixels.data(), 0, nullptr) == 0) {
        error = png.message;
        return false;
    }
    return true;
}

namespace {

// A stream, closed when it goes.
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The picture in `file`, read from where it stands, as readPng reads it.
std::optional<Image> readPngFrom(const File& file, std::string& error)
{
    if (!file) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_stdio(&png, file.get()) == 0) {
        error = png.message;
        return std::nullopt;
    }
    if (png.width > kLargestSide || png.height > kLargestSide) {
        error = "the header says " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                " pixels, more than any picture of a window: at most " +
                std::to_string(kLargestSide) + " on a side";
        png_image_free(&png);
        return std::nullopt;
    }
    png.format = PNG_FORMAT_RGB;
    Image image;
    image.width = static_cast<int>(png.width);
    image.height = static_cast<int>(png.height);
    image.pixels.resize(static_cast<std::size_t>(png.width) * png.height);
    if (png_image_finish_read(&png, nullptr, image.pixels.data(), 0, nullptr) == 0) {
        error = png.message;  // libpng has freed its state on this failure too
        return std::nullopt;
    }
    return image;
}

}  // namespace

std::optional<Image> readPng(const std::string& path, std::string& error)
{
    return readPngFrom(File(std::fopen(path.c_str(), "rbe"), fclose), error);
}

std::optional<Image> readPng(int fd, std::string& error)
{
    // A descriptor of its own, which the stream closes, leaving `fd` open.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    const File file(own >= 0 ? fdopen(own, "rb") : nullptr, fclose);
    if (!file && own >= 0) {
        const int why = errno;
        close(own);
        errno = why;
    }
    return readPngFrom(file, error);
}

}  // namespace oracle
