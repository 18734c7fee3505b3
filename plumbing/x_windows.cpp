// X windows: finding a top-level window by its title, asking it to close, and reading its
// contents as a picture.

#include "x_windows.h"

#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <utility>

namespace plumbing {

namespace {

// The children of `parent`, bottom to top; none if it has gone.
std::vector<Window> childrenOf(Display* display, Window parent)
{
    Window root = 0;
    Window grandparent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> result;
    if (XQueryTree(display, parent, &root, &grandparent, &children, &count) != 0 &&
        children != nullptr) {
        result.assign(children, children + count);
        XFree(children);
    }
    return result;
}

bool isNamed(Display* display, Window window, const std::string& name)
{
    char* windowName = nullptr;
    if (XFetchName(display, window, &windowName) == 0 || windowName == nullptr) {
        return false;
    }
    const bool same = name == windowName;
    XFree(windowName);
    return same;
}

}  // namespace

Window parentOf(Display* display, Window window)
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0) {
        return 0;
    }
    if (children != nullptr) {
        XFree(children);
    }
    return parent;
}

std::vector<long> longProperty(Display* display, Window window, const char* name)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1024, False,
                           AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32) {
            const auto* items = reinterpret_cast<const long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

namespace {

// Whether a window manager runs: it names a window of its own on the root
// (_NET_SUPPORTING_WM_CHECK), which is gone once the window manager has ended.
bool windowManagerRuns(Display* display)
{
    const std::vector<long> check =
        longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTING_WM_CHECK");
    return !check.empty() && parentOf(display, static_cast<Window>(check.front())) != 0;
}

}  // namespace

std::optional<Window> findTopLevelWindow(Display* display, const std::string& name)
{
    // The root's children, then their children. A window manager marks each client window it
    // manages with WM_STATE, and may give windows of its own the client's title too: a frame
    // drawn by another client of the window manager's (as mutter 48's frames are) is a child of
    // the root named like the client inside it. So while a window manager runs, only a window
    // with WM_STATE is the program's; without one, it is the root's child.
    const Window root = DefaultRootWindow(display);
    const bool managed = windowManagerRuns(display);
    std::optional<Window> bare;
    std::vector<Window> level = {root};
    for (int depth = 1; depth <= 2; ++depth) {
        std::vector<Window> next;
        for (const Window parent : level) {
            for (const Window child : childrenOf(display, parent)) {
                if (isNamed(display, child, name)) {
                    if (!longProperty(display, child, "WM_STATE").empty()) {
                        return child;
                    }
                    if (depth == 1 && !bare) {
                        bare = child;
                    }
                }
                next.push_back(child);
            }
        }
        level = std::move(next);
    }
    return managed ? std::nullopt : bare;
}

namespace {

// Counts the X errors that arrive while a capture is under way, in place of the caller's handler.
int errorsSeen = 0;
int countError(Display* /*display*/, XErrorEvent* /*event*/)
{
    ++errorsSeen;
    return 0;
}

// The 8-bit value of one colour channel of an X pixel, given the channel's mask.
std::uint8_t channel(unsigned long pixel, unsigned long mask)
{
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1UL) == 0) {
        ++shift;
    }
    const unsigned long maximum = mask >> shift;
    const unsigned long value = (pixel & mask) >> shift;
    return static_cast<std::uint8_t>(value * 255UL / maximum);
}

}  // namespace

void closeThroughWindowManager(Display* display, Window window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

bool isViewable(Display* display, Window window)
{
    XSync(display, False);
    const int before = errorsSeen;
    const auto previous = XSetErrorHandler(countError);
    XWindowAttributes attributes{};
    const Status ok = XGetWindowAttributes(display, window, &attributes);
    XSync(display, False);
    XSetErrorHandler(previous);
    return ok != 0 && errorsSeen == before && attributes.map_state == IsViewable;
}

std::optional<oracle::Image> capture(Display* display, Window window)
{
    if (!isViewable(display, window)) {
        return std::nullopt;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);

    XSync(display, False);
    const int before = errorsSeen;
    const auto previous = XSetErrorHandler(countError);
    XImage* ximage = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                               static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (ximage == nullptr || errorsSeen != before) {
        if (ximage != nullptr) {
            XDestroyImage(ximage);
        }
        return std::nullopt;
    }

    oracle::Image image;
    image.width = attributes.width;
    image.height = attributes.height;
    image.pixels.reserve(static_cast<std::size_t>(image.width) *
                         static_cast<std::size_t>(image.height));
    // The common case, 24-bit colour in 32-bit little-endian pixels, is read straight from the
    // image's rows; anything else goes through XGetPixel, which knows every layout.
    const bool direct = ximage->bits_per_pixel == 32 && ximage->byte_order == LSBFirst &&
                        ximage->red_mask == 0xff0000UL && ximage->green_mask == 0x00ff00UL &&
                        ximage->blue_mask == 0x0000ffUL;
    for (int y = 0; y < image.height; ++y) {
        const auto* row = reinterpret_cast<const std::uint8_t*>(ximage->data) +
                          static_cast<std::ptrdiff_t>(y) * ximage->bytes_per_line;
        for (int x = 0; x < image.width; ++x) {
            if (direct) {
                const std::uint8_t* bgrx = row + static_cast<std::ptrdiff_t>(4) * x;
                image.pixels.push_back({bgrx[2], bgrx[1], bgrx[0]});
                continue;
            }
            const unsigned long pixel = XGetPixel(ximage, x, y);
            image.pixels.push_back({channel(pixel, ximage->red_mask),
                                    channel(pixel, ximage->green_mask),
                                    channel(pixel, ximage->blue_mask)});
        }
    }
    XDestroyImage(ximage);
    return image;
}

}  // namespace plumbing
