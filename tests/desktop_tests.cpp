// The real quorvane binary under real window managers, as desktops run it: openbox on the
// test's private X server, and GNOME's mutter as the compositor of a Wayland session, the
// program then an X client of its XWayland. Each manages the window; the window manager closes
// it; openbox also resizes, minimises and restores it, and is started slowly on purpose.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"
#include "waiting.h"
#include "wayland_session.h"
#include "window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <functional>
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
    const Window root = DefaultRootWindow(display);
    for (Window current = window;;) {
        const Window parent = parentOf(display, current);
        if (parent == 0) {
            return 0;  // the window has gone
        }
        if (parent == root) {
            return current;
        }
        current = parent;
    }
}

enum class Desktop {
    Openbox,         // on the test's private Xvfb
    GnomeOnWayland,  // mutter's headless Wayland session, the program on its XWayland
};

// When the probe that shows a window manager at work is first mapped.
enum class Probe {
    AtOnce,
    // Once the window manager has announced itself on the root (_NET_SUPPORTING_WM_CHECK), as
    // when this process is held up while the window manager starts: it is then mapped in the
    // gap before the window manager serves map requests.
    OnceAnnounced,
};

// The program on a display that a window manager manages, torn down again after the test: the
// program first, then our connection, then the window manager and its X server.
class OnADesktop : public ProgramTest {
protected:
    // Check HasFatalFailure() after it.
    void startOn(Desktop desktop, const OpenboxStart& start = {}, Probe probe = Probe::AtOnce)
    {
        startDesktop(desktop, start, probe);
        if (!HasFatalFailure()) {
            startProgram();
        }
    }

    void startDesktop(Desktop desktop, const OpenboxStart& start, Probe probe)
    {
        std::function<bool()> alive;
        if (desktop == Desktop::Openbox) {
            startServer();
            openbox = std::make_unique<Openbox>(displayName, start);
            alive = [this] { return openbox->process().running(); };
        } else {
            session = std::make_unique<WaylandSession>();
            connectTo(session->displayName());
            alive = [this] { return session->running(); };
        }
        if (probe == Probe::OnceAnnounced) {
            const Window root = DefaultRootWindow(x->get());
            ASSERT_TRUE(waitUntil(
                [&] {
                    return !longProperty(x->get(), root, "_NET_SUPPORTING_WM_CHECK").empty() ||
                           !alive();
                },
                20s));
        }
        ASSERT_TRUE(waitUntilManaging(x->get(), alive, 20s))
            << "no window manager took a window over"
            << (session ? "; mutter's session " + session->log() : "");
    }

    void TearDown() override
    {
        program.reset();
        if (x) {
            x->close();
        }
        openbox.reset();
        if (session) {
            const std::vector<std::string> left = session->end();
            std::string names;
            for (const std::string& name : left) {
                names += " " + name;
            }
            EXPECT_TRUE(left.empty()) << "left running by the session:" << names;
        }
    }

    std::unique_ptr<Openbox> openbox;
    std::unique_ptr<WaylandSession> session;
};

struct DesktopCase : NamedCase {
    Desktop desktop;
    // The window manager's frame window reaches past the frame that shows, by the margins where
    // the pointer grabs the frame to resize it, as mutter's does; the frame that shows, with
    // the client area _NET_FRAME_EXTENTS inside it, is at (10, 10) all the same.
    bool framePastItsEdges;
};

class OnEachDesktop : public OnADesktop, public ::testing::WithParamInterface<DesktopCase> {
protected:
    void SetUp() override { startOn(GetParam().desktop); }
};

TEST_P(OnEachDesktop, ManagesTheWindowWithItsFrameAtTenTenAndTheClientAreaJustInside)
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
    const long visibleWidth = 640 + left + right;
    const long visibleHeight = 480 + top + bottom;
    if (GetParam().framePastItsEdges) {
        EXPECT_TRUE(frameX <= 10 && frameY <= 10 &&
                    frameX + static_cast<long>(frameWidth) >= 10 + visibleWidth &&
                    frameY + static_cast<long>(frameHeight) >= 10 + visibleHeight)
            << "the frame window, " << frameWidth << "x" << frameHeight << " at (" << frameX << ", "
            << frameY << "), does not hold the frame that shows";
    } else {
        EXPECT_EQ(frameX, 10);
        EXPECT_EQ(frameY, 10);
        EXPECT_EQ(frameWidth, visibleWidth);
        EXPECT_EQ(frameHeight, visibleHeight);
    }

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

TEST_P(OnEachDesktop, FirstFrameIsTheCentredRedSquareOnWhite)
{
    SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
}

TEST_P(OnEachDesktop, ClosingThroughTheWindowManagerEndsItWithStatusZeroAfterWholeLines)
{
    ASSERT_TRUE(waitForTraceLines(10000));

    // What `wmctrl -c` sends; the window manager turns it into WM_DELETE_WINDOW for the program.
    askWindowManager(x->get(), window, "_NET_CLOSE_WINDOW", {CurrentTime, kFromAPager, 0, 0, 0});

    const auto status = program->process().waitForExit(5s);
    ASSERT_TRUE(status) << "still running 5 s after the window manager closed the window";
    EXPECT_TRUE(exitedWith(status, 0));
    EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    EXPECT_EQ(program->standardError(), "");
}

const DesktopCase kDesktops[] = {
    {{"Openbox"}, Desktop::Openbox, false},
    {{"GnomeOnWayland"}, Desktop::GnomeOnWayland, true},
};

INSTANTIATE_TEST_SUITE_P(Desktops, OnEachDesktop, ::testing::ValuesIn(kDesktops), CaseName());

// A window manager that is slow to take over: the program's window must be managed all the same.
struct SlowStartCase : NamedCase {
    OpenboxStart start;
    Probe probe;
};

class UnderASlowOpenbox : public OnADesktop, public ::testing::WithParamInterface<SlowStartCase> {
protected:
    void SetUp() override { startOn(Desktop::Openbox, GetParam().start, GetParam().probe); }
};

TEST_P(UnderASlowOpenbox, ManagesTheWindowAndShowsTheFirstFrame)
{
    const std::vector<long> clients =
        longProperty(x->get(), DefaultRootWindow(x->get()), "_NET_CLIENT_LIST");
    EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<long>(window)), clients.end())
        << "not among the window manager's clients";
    EXPECT_NE(frameOf(x->get(), window), window) << "the window was not put into a frame";
    SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
}

const SlowStartCase kSlowStarts[] = {
    // Not yet running when the test begins: a shell sleeps before it becomes openbox.
    {{"StartedAfterASleep"},
     {{"/bin/sh", "-c", "sleep 1.5 && exec \"$@\"", "sh"}, false},
     Probe::AtOnce},
    // Announced on the root at once, and then busy reading fonts before it manages anything.
    {{"ReadingUncachedFonts"}, {{}, true}, Probe::AtOnce},
    {{"ReadingUncachedFontsWhenProbed"}, {{}, true}, Probe::OnceAnnounced},
};

INSTANTIATE_TEST_SUITE_P(Starts, UnderASlowOpenbox, ::testing::ValuesIn(kSlowStarts), CaseName());

// The program under openbox alone, for what only a window manager on X does here.
class UnderOpenbox : public OnADesktop {
protected:
    void SetUp() override { startOn(Desktop::Openbox); }
};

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
        const auto picture = waitForPicture(display, window, isOneOfThem, 10s);
        ASSERT_TRUE(picture) << "the window could not be read at size " << i;
        SavePictureOnFailure keep(*picture, "size-" + std::to_string(i));
        ASSERT_TRUE(isOneOfThem(*picture))
            << "at " << width << "x" << height << ": " << isFirstFrame(*picture).seen;
    }
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

// A window of another client's, named as the program's window is and shown beside it, but not
// a client window of the window manager's: override-redirect, as a window manager's own frames
// and menus are, so that openbox leaves it alone and it never gets WM_STATE. It is a child of
// the root, where the program's own window, put into openbox's frame, is not.
class BesideADecoyUnderOpenbox : public OnADesktop {
protected:
    void SetUp() override
    {
        startDesktop(Desktop::Openbox, {}, Probe::AtOnce);
        if (HasFatalFailure()) {
            return;
        }
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        Display* display = x->get();
        decoy = XCreateWindow(display, DefaultRootWindow(display), 700, 500, 320, 240, 0,
                              CopyFromParent, InputOutput, CopyFromParent, CWOverrideRedirect,
                              &attributes);
        XStoreName(display, decoy, "Quorvane");
        XMapWindow(display, decoy);
        XSync(display, False);
        startProgram();
    }

    Window decoy = 0;
};

TEST_F(BesideADecoyUnderOpenbox, FindsTheWindowThatOpenboxManages)
{
    EXPECT_NE(window, decoy);
    const std::vector<long> clients =
        longProperty(x->get(), DefaultRootWindow(x->get()), "_NET_CLIENT_LIST");
    EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<long>(window)), clients.end())
        << "not among the window manager's clients";
    SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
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
