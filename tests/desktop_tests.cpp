// The real quorvane binary under a real window manager, as a desktop runs it: openbox on the
// test's private X server, managing the window, closing it, minimising and restoring it.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

using namespace fixtures;
using namespace support;
using namespace std::chrono_literals;

namespace {

// A property of 32-bit items (windows, atoms, cardinals), as Xlib hands them back: in longs.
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

// A client message to the root window, which is how a pager or a tool such as wmctrl asks the
// window manager to do something with a window it manages.
void askWindowManager(Display* display, Window window, const char* request,
                      const std::array<long, 5>& data)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, request, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) {
        event.xclient.data.l[i] = data[i];
    }
    XSendEvent(display, DefaultRootWindow(display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display);
}

// In EWMH requests: the request comes from a pager or a tool, not from the application.
constexpr long kFromAPager = 2;

// The window's ancestor that is a child of the root: the window manager's frame around it.
Window frameOf(Display* display, Window window)
{
    Window current = window;
    for (;;) {
        Window root = 0;
        Window parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, current, &root, &parent, &children, &count) == 0) {
            return 0;
        }
        if (children != nullptr) {
            XFree(children);
        }
        if (parent == root) {
            return current;
        }
        current = parent;
    }
}

// The program started on its private server with openbox managing the server's windows.
class UnderOpenbox : public ProgramTest {
protected:
    void SetUp() override
    {
        startServer();
        startWindowManager();
        if (HasFatalFailure()) {
            return;
        }
        startProgram();
    }

    void TearDown() override
    {
        program.reset();
        windowManager.reset();
    }

    // Starts openbox, with configuration and cache folders of its own so that neither the
    // user's settings nor another test's openbox can change what it does, and waits until it
    // has taken over the screen.
    void startWindowManager()
    {
        const auto openbox = findExecutable("openbox");
        ASSERT_TRUE(openbox) << "no openbox on PATH (Debian: apt-get install openbox)";
        const std::string home = scratchDirectory();
        ChildOptions options;
        options.argv = {*openbox};
        options.environment = {{"DISPLAY", server->displayName()},
                               {"XDG_CONFIG_HOME", home + "/config"},
                               {"XDG_CACHE_HOME", home + "/cache"},
                               {"XDG_DATA_HOME", home + "/data"}};
        windowManager = std::make_unique<ChildProcess>(options);
        // EWMH: a window manager names its check window on the root once it manages the screen.
        const bool ready = waitUntil(
            [&] {
                return !longProperty(x->get(), DefaultRootWindow(x->get()),
                                     "_NET_SUPPORTING_WM_CHECK")
                            .empty() ||
                       !windowManager->running();
            },
            10s);
        ASSERT_TRUE(ready && windowManager->running()) << "openbox did not take over the screen";
    }

    std::unique_ptr<ChildProcess> windowManager;
};

TEST_F(UnderOpenbox, ManagesTheWindowWithItsFrameAtTenTenAndTheClientAreaJustInside)
{
    Display* display = x->get();
    const Window root = DefaultRootWindow(display);
    const std::vector<long> clients = longProperty(display, root, "_NET_CLIENT_LIST");
    EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<long>(window)), clients.end())
        << "not among the window manager's clients";

    // Left, right, top and bottom: how far the frame reaches beyond the client area.
    const std::vector<long> extents = longProperty(display, window, "_NET_FRAME_EXTENTS");
    ASSERT_EQ(extents.size(), 4U) << "no _NET_FRAME_EXTENTS";
    const long left = extents[0];
    const long right = extents[1];
    const long top = extents[2];
    const long bottom = extents[3];
    EXPECT_GT(top, 0) << "no title bar";

    const Window frame = frameOf(display, window);
    ASSERT_NE(frame, window) << "the window was not put into a frame";
    Window ignored = 0;
    int frameX = -1;
    int frameY = -1;
    unsigned int frameWidth = 0;
    unsigned int frameHeight = 0;
    unsigned int border = 0;
    unsigned int depth = 0;
    ASSERT_NE(XGetGeometry(display, frame, &ignored, &frameX, &frameY, &frameWidth, &frameHeight,
                           &border, &depth),
              0);
    EXPECT_EQ(frameX, 10);
    EXPECT_EQ(frameY, 10);
    EXPECT_EQ(frameWidth, 640 + left + right);
    EXPECT_EQ(frameHeight, 480 + top + bottom);

    int clientX = -1;
    int clientY = -1;
    XTranslateCoordinates(display, window, root, 0, 0, &clientX, &clientY, &ignored);
    EXPECT_EQ(clientX, 10 + left);
    EXPECT_EQ(clientY, 10 + top);
    XWindowAttributes attributes{};
    ASSERT_NE(XGetWindowAttributes(display, window, &attributes), 0);
    EXPECT_EQ(attributes.width, 640);
    EXPECT_EQ(attributes.height, 480);
}

TEST_F(UnderOpenbox, FirstFrameIsTheCentredRedSquareOnWhite)
{
    SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
}

TEST_F(UnderOpenbox, ClosingThroughTheWindowManagerEndsItWithStatusZeroAfterWholeLines)
{
    ASSERT_TRUE(waitForTraceLines(10000));

    // What `wmctrl -c` sends; openbox turns it into WM_DELETE_WINDOW for the program.
    askWindowManager(x->get(), window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromAPager, 0, 0, 0});

    const auto status = program->process().waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the window manager closed the window";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "status " << *status;
    EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    EXPECT_EQ(program->standardError(), "");
}

TEST_F(UnderOpenbox, ShowsTheCentredSquareOrWhiteAfterEachResize)
{
    // A resize calls onReshape and then onDisplay, which draws the square centred at the new
    // size; the Expose that comes with the resize may be served after an idle turn, and that
    // second frame is white. Each size is larger than the last, so what the window showed
    // before can never pass for either.
    Display* display = x->get();
    for (int i = 1; i <= 10; ++i) {
        const int width = 640 + 23 * i;
        const int height = 480 + 17 * i;
        // openbox is asked, as it redirects a managed window's configure requests to itself.
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display);
        const auto isOneOfThem = [&](const Image& image) {
            return image.width == width && image.height == height &&
                   (isFirstFrame(image).passed || isAllWhite(image).passed);
        };
        std::optional<Image> picture;
        waitUntil(
            [&] {
                picture = capture(display, window);
                return picture && isOneOfThem(*picture);
            },
            10s);
        ASSERT_TRUE(picture) << "the window could not be read at size " << i;
        SavePictureOnFailure keep(*picture, "size-" + std::to_string(i));
        ASSERT_TRUE(isOneOfThem(*picture))
            << "at " << width << "x" << height << ": " << isFirstFrame(*picture).seen;
    }
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

// How the window is minimised, and how it is brought back.
struct MinimiseCase : NamedCase {
    bool minimiseByWmState;    // ICCCM's WM_CHANGE_STATE, else EWMH's _NET_WM_STATE hidden
    bool restoreByActivating;  // EWMH's _NET_ACTIVE_WINDOW, else mapping the window again
};

class MinimisedUnderOpenbox : public UnderOpenbox,
                              public ::testing::WithParamInterface<MinimiseCase> {};

TEST_P(MinimisedUnderOpenbox, ShowsOnlyWhiteWhenRestoredAfterManyIdleTurns)
{
    Display* display = x->get();
    if (GetParam().minimiseByWmState) {
        constexpr long kIconicState = 3;
        askWindowManager(display, window, "WM_CHANGE_STATE", {kIconicState, 0, 0, 0, 0});
    } else {
        constexpr long kAdd = 1;
        askWindowManager(display, window, "_NET_WM_STATE",
                         {kAdd,
                          static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False)), 0,
                          kFromAPager, 0});
    }
    ASSERT_TRUE(waitUntil([&] { return !isViewable(display, window); }, 5s)) << "not minimised";
    // Well past the 601 turns after which the drift has carried the square out on the right.
    ASSERT_TRUE(waitForTraceLines(5000));

    if (GetParam().restoreByActivating) {
        askWindowManager(display, window, "_NET_ACTIVE_WINDOW",
                         {kFromAPager, CurrentTime, 0, 0, 0});
    } else {
        XMapWindow(display, window);
        XFlush(display);
    }
    ASSERT_TRUE(waitUntil([&] { return isViewable(display, window); }, 5s)) << "not restored";

    const auto frame = waitForPicture(
        display, window, [](const Image& image) { return isAllWhite(image).passed; }, 5s);
    ASSERT_TRUE(frame) << "the restored window could not be read";
    SavePictureOnFailure keep(*frame, "restored");
    EXPECT_TRUE(holds(isAllWhite(*frame)));
    EXPECT_EQ(frame->width, 640);
    EXPECT_EQ(frame->height, 480);
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

const MinimiseCase kMinimiseCases[] = {
    {{"IconifiedThenActivated"}, true, true},
    {{"HiddenThenMapped"}, false, false},
};

INSTANTIATE_TEST_SUITE_P(Ways, MinimisedUnderOpenbox, ::testing::ValuesIn(kMinimiseCases),
                         CaseName());

}  // namespace
