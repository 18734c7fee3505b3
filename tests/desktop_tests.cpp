// The real quorvane binary under real window managers, as desktops run it: openbox on the
// test's private X server, and GNOME's mutter, sway and labwc as the compositor of a Wayland
// session, the program then an X client of its XWayland. Each manages the window and places it
// as that desktop does (sway, a tiling desktop, gives it a whole tile); the desktop closes it,
// resizes it, minimises and restores it where it offers that, and meets GLUT's -geometry and
// -iconic as it does. openbox is also started slowly on purpose.

#include <gtest/gtest.h>

#include "checks.h"
#include "files.h"
#include "program_facts.h"
#include "program_test.h"
#include "scratch_folder.h"
#include "waiting.h"
#include "wayland_session.h"
#include "window_manager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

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

XWindowAttributes attributesOf(Display* display, Window window)
{
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, window, &attributes);
    return attributes;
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

// A frame that the program draws after some number of idle turns, as a repaint served after
// them draws it: the square where the drift has carried it (squareAfterAdvances), or white once
// it has left the view, after 601 advances.
bool isAFrameOfTheDrift(const Image& image)
{
    const PictureSummary summary = summarise(image);
    if (summary.otherPixels != 0) {
        return false;
    }
    if (summary.redPixels == 0) {
        return true;
    }
    const PixelBox& red = summary.redBox;
    for (int advances = 0; advances < 601; ++advances) {
        const ExactBox box = squareAfterAdvances(image.width, image.height, advances);
        const auto near = [](double edge, int pixel) { return std::abs(edge - pixel) <= 1.0; };
        if (near(box.left, red.left) && near(box.right, red.right) && near(box.top, red.top) &&
            near(box.bottom, red.bottom) && showsOnlySquareAt(image, box).passed) {
            return true;
        }
    }
    return false;
}

enum class Desktop : std::uint8_t {
    Openbox,  // on the test's private Xvfb
    // A headless Wayland session, the program on its XWayland.
    GnomeOnWayland,
    Sway,
    Labwc,
};

// The compositor of a Wayland desktop.
Compositor compositorOf(Desktop desktop)
{
    switch (desktop) {
    case Desktop::Sway:
        return Compositor::Sway;
    case Desktop::Labwc:
        return Compositor::Labwc;
    default:  // GNOME on Wayland
        return Compositor::Mutter;
    }
}

// When the probe that shows a window manager at work is first mapped.
enum class Probe : std::uint8_t {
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
        desktop_ = desktop;
        std::function<bool()> alive;
        if (desktop == Desktop::Openbox) {
            startServer();
            openbox = std::make_unique<Openbox>(displayName, start);
            alive = [this] { return openbox->process().running(); };
        } else {
            session = std::make_unique<WaylandSession>(compositorOf(desktop));
            {
                const WaylandSession::ActingAsItsUser asItsUser(session->user());
                connectTo(session->displayName());
            }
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
            << (session ? "; the session's compositor " + session->log() : "");
    }

    // The program as the desktop's user runs it, given `arguments`.
    void startProgram(const std::vector<std::string>& arguments = {})
    {
        ProgramLaunch launch;
        launch.arguments = arguments;
        if (session) {
            launch.command = session->asItsUser(launch.command);
        }
        if (desktop_ == Desktop::Sway) {
            startTiledProgram(launch);
        } else {
            ProgramTest::startProgram(launch);
        }
    }

    // A tiling desktop resizes the window to its tile once it has shown it, so the frame drawn
    // at the size asked for is soon gone: the first frame that counts is the one drawn at the
    // tile's size. The resize calls onReshape and then onDisplay, which draws the square centred
    // at the new size; the Expose that comes with the resize may be served after idle turns,
    // and that second frame shows the square as far as the drift has carried it since the
    // start: white after 601 turns, but on a busy machine the tile can come sooner.
    void startTiledProgram(ProgramLaunch launch)
    {
        launch.display = displayName;
        program = std::make_unique<RunningProgram>(launch);
        const auto found = waitForWindow(x->get(), 10s);
        ASSERT_TRUE(found) << "no window; standard error: " << program->standardError();
        window = *found;
        ASSERT_TRUE(waitUntil(
            [&] {
                const XWindowAttributes size = attributesOf(x->get(), window);
                return size.width != kWindowWidth || size.height != kWindowHeight;
            },
            10s))
            << "never given a tile";
        const auto isDrawnAtItsSize = [&](const Image& image) {
            const XWindowAttributes size = attributesOf(x->get(), window);
            return image.width == size.width && image.height == size.height &&
                   isAFrameOfTheDrift(image);
        };
        const auto frame = waitForPicture(x->get(), window, isDrawnAtItsSize, 10s);
        ASSERT_TRUE(frame) << "the window could not be read";
        const SavePictureOnFailure keep(*frame, "waiting-for-the-first-frame");
        ASSERT_TRUE(isDrawnAtItsSize(*frame))
            << "no frame at the tile's size: " << isFirstFrame(*frame).seen;
        firstFrame = *frame;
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

private:
    Desktop desktop_ = Desktop::Openbox;
};

// What sway says of its windows is JSON; of it these tests read objects, arrays and numbers.
struct Json {
    bool isObject = false;
    std::vector<std::string> keys;  // an object's, one for each item; none in an array
    std::vector<Json> items;
    std::string text;
    double number = 0;

    const Json& operator[](const std::string& key) const
    {
        static const Json kNothing;
        const auto found = std::find(keys.begin(), keys.end(), key);
        return found == keys.end() ? kNothing
                                   : items[static_cast<std::size_t>(found - keys.begin())];
    }
};

class JsonReader {
public:
    // The reader keeps a view of the text: the text outlives it.
    explicit JsonReader(std::string_view text) : text_(text) {}

    // The whole value, read with a stack of the objects and arrays still open (of which only
    // the innermost grows, so pointers to them stay good).
    Json read()
    {
        Json whole;
        std::vector<Json*> open;
        do {
            Json* into = open.empty() ? nullptr : open.back();
            const char first = next();
            if (first == ',') {
                ++at_;
                continue;
            }
            if (first == '}' || first == ']') {
                ++at_;
                open.pop_back();
                continue;
            }
            if (into != nullptr && into->isObject) {
                into->keys.push_back(scalar().text);
                expect(':');
            }
            Json& value = into == nullptr ? whole : into->items.emplace_back();
            if (next() == '{' || next() == '[') {
                value.isObject = next() == '{';
                ++at_;
                open.push_back(&value);
            } else {
                value = scalar();
            }
        } while (!open.empty());
        return whole;
    }

private:
    // A string, number, true, false or null.
    Json scalar()
    {
        Json result;
        if (next() == '"') {
            for (++at_; at_ < text_.size() && text_[at_] != '"'; ++at_) {
                if (text_[at_] == '\\') {
                    ++at_;  // an escaped character, taken as it is: no name read here needs more
                }
                result.text += text_[at_];
            }
            ++at_;
            return result;
        }
        const std::size_t end = text_.find_first_of(",]} \n\t\r", at_);
        result.text = text_.substr(at_, end - at_);
        result.number = std::strtod(result.text.c_str(), nullptr);
        at_ = end;
        return result;
    }
    char next()
    {
        at_ = text_.find_first_not_of(" \n\t\r", at_);
        if (at_ == std::string::npos) {
            throw std::runtime_error("sway's answer ends early");
        }
        return text_[at_];
    }
    void expect(char wanted)
    {
        if (next() != wanted) {
            throw std::runtime_error(std::string("sway's answer lacks a '") + wanted + "'");
        }
        ++at_;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

Rect rectOf(const Json& node, const char* name)
{
    const Json& r = node[name];
    return {static_cast<long>(r["x"].number), static_cast<long>(r["y"].number),
            static_cast<long>(r["width"].number), static_cast<long>(r["height"].number)};
}

// The nodes of sway's tree from its root down to the one that holds the X window; none if no
// node does.
std::vector<const Json*> pathToWindow(const Json& tree, Window window)
{
    std::vector<std::vector<const Json*>> toVisit = {{&tree}};
    while (!toVisit.empty()) {
        std::vector<const Json*> path = std::move(toVisit.back());
        toVisit.pop_back();
        const Json& node = *path.back();
        if (node["window"].number == static_cast<double>(window)) {
            return path;
        }
        for (const char* children : {"nodes", "floating_nodes"}) {
            for (const Json& child : node[children].items) {
                toVisit.push_back(path);
                toVisit.back().push_back(&child);
            }
        }
    }
    return {};
}

// How a desktop places the window, which asks for 640 x 480 at (10, 10).
enum class Placement : std::uint8_t {
    // In a frame window of the window manager's at (10, 10), the client area just inside by
    // _NET_FRAME_EXTENTS, at the size asked for.
    FramedAtTenTen,
    // Likewise, but the frame window reaches past the frame that shows, by the margins where the
    // pointer grabs the frame to resize it, as mutter's does.
    FramedPastItsEdgesAtTenTen,
    // A tiling desktop gives the only window on the screen its whole tile: the output, less the
    // title bar and borders, where sway's own tree says they are.
    SwayTile,
    // labwc draws the frame in the compositor, around a window that it leaves a child of the
    // root and of the size asked for, and says nothing of the frame on the X side (no
    // _NET_FRAME_EXTENTS): the client area is at (10, 27), as labwc 0.8 places it.
    LabwcPlaced,
};

void expectFramedAtTenTen(Display* display, Window window, bool framePastItsEdges)
{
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
    const long visibleWidth = kWindowWidth + left + right;
    const long visibleHeight = kWindowHeight + top + bottom;
    if (framePastItsEdges) {
        EXPECT_TRUE(frameX <= kWindowX && frameY <= kWindowY &&
                    frameX + static_cast<long>(frameWidth) >= kWindowX + visibleWidth &&
                    frameY + static_cast<long>(frameHeight) >= kWindowY + visibleHeight)
            << "the frame window, " << frameWidth << "x" << frameHeight << " at (" << frameX << ", "
            << frameY << "), does not hold the frame that shows";
    } else {
        EXPECT_EQ(frameX, kWindowX);
        EXPECT_EQ(frameY, kWindowY);
        EXPECT_EQ(frameWidth, visibleWidth);
        EXPECT_EQ(frameHeight, visibleHeight);
    }
    EXPECT_EQ(clientArea(display, window),
              (Rect{kWindowX + left, kWindowY + top, kWindowWidth, kWindowHeight}));
}

// The window's place in sway's tree: what sway says of it once the tree and the X server agree
// on where the window is (sway lays out its tree before it moves the window, and then adds the
// title bar), or the last that it said within a few seconds.
struct SwayPlace {
    Rect output;
    Rect workspace;
    Rect tile;  // the window's container, below its title bar
    long titleBar = 0;
    Rect window;  // the window in the container, inside its borders
};

std::optional<SwayPlace> askSwayWherePut(WaylandSession& session, Display* display, Window window,
                                         std::string& error)
{
    std::optional<SwayPlace> place;
    waitUntil(
        [&] {
            const auto answer = session.askSway({"-t", "get_tree"}, error);
            if (!answer) {
                return false;
            }
            const Json tree = JsonReader(*answer).read();
            const std::vector<const Json*> path = pathToWindow(tree, window);
            if (path.empty()) {
                error = "not in sway's tree:\n" + *answer;
                return false;
            }
            const auto ancestor = [&](const char* type) {
                const auto found = std::find_if(path.rbegin(), path.rend(), [&](const Json* node) {
                    return (*node)["type"].text == type;
                });
                return found == path.rend() ? Rect{} : rectOf(**found, "rect");
            };
            const Json& container = *path.back();
            place = {ancestor("output"), ancestor("workspace"), rectOf(container, "rect"),
                     rectOf(container, "deco_rect").height, rectOf(container, "window_rect")};
            place->window.x += place->tile.x;
            place->window.y += place->tile.y;
            return place->titleBar > 0 && place->window == clientArea(display, window);
        },
        5s);
    return place;
}

void expectSwayTile(WaylandSession& session, Display* display, Window window)
{
    std::string error;
    const auto place = askSwayWherePut(session, display, window, error);
    ASSERT_TRUE(place) << error;
    EXPECT_EQ(place->output, (Rect{0, 0, 1280, 1024})) << "the output that the session sets up";
    // No bar and no gaps: the workspace is the whole output.
    EXPECT_EQ(place->workspace, place->output);
    // The only window on it: its container, title bar and all, is the whole workspace.
    EXPECT_GT(place->titleBar, 0) << "no title bar";
    const Rect& tile = place->tile;
    EXPECT_EQ((Rect{tile.x, tile.y - place->titleBar, tile.width, tile.height + place->titleBar}),
              place->workspace);
    // The window where sway puts it in the tile.
    EXPECT_EQ(clientArea(display, window), place->window);
}

void expectLabwcPlaced(Display* display, Window window)
{
    EXPECT_EQ(parentOf(display, window), DefaultRootWindow(display)) << "put into a frame window";
    EXPECT_EQ(clientArea(display, window), (Rect{10, 27, kWindowWidth, kWindowHeight}));
}

// How the desktop is asked to close the window, as its user would.
enum class Closing : std::uint8_t {
    // What `wmctrl -c` sends, EWMH's _NET_CLOSE_WINDOW; the window manager turns it into
    // WM_DELETE_WINDOW for the program.
    ByAskingTheWindowManager,
    // sway's own command, as a key binding runs it.
    BySwayKill,
    // The WM_DELETE_WINDOW message that labwc's close button sends: labwc answers no request to
    // close a window on the X side.
    ByDeleteMessage,
};

struct DesktopCase : NamedCase {
    Desktop desktop;
    Placement placement;
    Closing closing;
    // Why the desktop is not asked to resize the window; nothing where it is.
    const char* noResizing = nullptr;
};

// The major version of the mutter installed, from `mutter --version` ("mutter 48.7"); 0 if it
// says none.
int mutterVersion()
{
    ProgramLaunch launch;
    launch.command = {"mutter", "--version"};
    const std::string text = runToEnd(launch, 10s).out;
    const std::string prefix = "mutter ";
    return text.rfind(prefix, 0) == 0
               ? static_cast<int>(std::strtol(text.c_str() + prefix.size(), nullptr, 10))
               : 0;
}

// Whether the desktop minimises a window that asks to start minimised (GLUT's -iconic) but
// leaves it mapped, as mutter does with any minimised window, so that the program runs as ever.
// Seen so: mutter 48 minimises it; mutter 43, sway 1.7 and 1.10 and labwc 0.8 show it as any
// other window. (Openbox holds it unmapped until it is restored: StartedIconicUnderOpenbox.)
bool minimisesAnIconicStart(Desktop desktop)
{
    return desktop == Desktop::GnomeOnWayland && mutterVersion() > 43;
}

// Why the desktop cannot run here: the first program it needs that is not installed, and the
// Debian package that brings it. Nothing if it can.
std::optional<std::string> whyAbsent(Desktop desktop)
{
    std::vector<std::pair<const char*, const char*>> needs;
    switch (desktop) {
    case Desktop::Openbox:
        needs = {{"openbox", "openbox"}};
        break;
    case Desktop::GnomeOnWayland:
        needs = {{"mutter", "mutter"}, {"Xwayland", "xwayland"}, {"dbus-daemon", "dbus"}};
        break;
    case Desktop::Sway:
        needs = {{"sway", "sway"}, {"swaymsg", "sway"}, {"Xwayland", "xwayland"}};
        break;
    case Desktop::Labwc:
        if (!findExecutable("labwc")) {
            return "labwc is not installed; Debian 13 and later have it (apt-get install labwc), "
                   "Debian 12 does not";
        }
        needs = {{"Xwayland", "xwayland"}};
        break;
    }
    for (const auto& [program, package] : needs) {
        if (!findExecutable(program)) {
            return std::string(program) + " is not installed (Debian: apt-get install " + package +
                   ")";
        }
    }
    return std::nullopt;
}

class OnEachDesktop : public OnADesktop, public ::testing::WithParamInterface<DesktopCase> {
protected:
    void SetUp() override
    {
        if (const auto absent = whyAbsent(GetParam().desktop)) {
            GTEST_SKIP() << *absent;
        }
        startOn(GetParam().desktop);
    }
};

// Whether the window manager has put the window in the ICCCM state `wanted` (WM_STATE's first
// item: NormalState, IconicState).
bool inWmState(Display* display, Window window, long wanted)
{
    const std::vector<long> state = longProperty(display, window, "WM_STATE");
    return !state.empty() && state.front() == wanted;
}

// Where the desktop has put the window: among its clients, in the Normal state, and placed as
// the desktop places it.
void expectPlacedAsItsDesktopPlaces(const DesktopCase& desktop, WaylandSession* session,
                                    Display* display, Window window)
{
    const Window root = DefaultRootWindow(display);
    const std::vector<long> clients = longProperty(display, root, "_NET_CLIENT_LIST");
    EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<long>(window)), clients.end())
        << "not among the window manager's clients";
    EXPECT_TRUE(inWmState(display, window, NormalState)) << "WM_STATE is not Normal";

    switch (desktop.placement) {
    case Placement::FramedAtTenTen:
    case Placement::FramedPastItsEdgesAtTenTen:
        expectFramedAtTenTen(display, window,
                             desktop.placement == Placement::FramedPastItsEdgesAtTenTen);
        break;
    case Placement::SwayTile:
        expectSwayTile(*session, display, window);
        break;
    case Placement::LabwcPlaced:
        expectLabwcPlaced(display, window);
        break;
    }
}

// The first frame: the centred square at the size of the window's client area.
void expectFirstFrameAtItsSize(const DesktopCase& desktop, const Image& frame, Display* display,
                               Window window)
{
    const SavePictureOnFailure keep(frame, "first-frame");
    const Rect area = clientArea(display, window);
    EXPECT_EQ(frame.width, area.width);
    EXPECT_EQ(frame.height, area.height);
    if (desktop.placement == Placement::SwayTile && isAFrameOfTheDrift(frame)) {
        // The frame after the resize to the tile, when its Expose came after idle turns.
        return;
    }
    EXPECT_TRUE(holds(isFirstFrame(frame)));
}

TEST_P(OnEachDesktop, ManagesTheWindowAtTheSizeAndPlaceItsDesktopGives)
{
    expectPlacedAsItsDesktopPlaces(GetParam(), session.get(), x->get(), window);
}

TEST_P(OnEachDesktop, FirstFrameIsTheCentredRedSquareOnWhiteAtTheWindowsSize)
{
    expectFirstFrameAtItsSize(GetParam(), firstFrame, x->get(), window);
}

TEST_P(OnEachDesktop, ClosingThroughTheDesktopEndsItWithStatusZeroAfterWholeLines)
{
    ASSERT_TRUE(waitForTraceLines(10000));

    switch (GetParam().closing) {
    case Closing::ByAskingTheWindowManager:
        askWindowManager(x->get(), window, "_NET_CLOSE_WINDOW",
                         {CurrentTime, kFromAPager, 0, 0, 0});
        break;
    case Closing::BySwayKill: {
        std::string error;
        ASSERT_TRUE(
            session->askSway({"[title=\"^" + std::string(kWindowTitle) + "$\"] kill"}, error))
            << error;
        break;
    }
    case Closing::ByDeleteMessage:
        closeThroughWindowManager(x->get(), window);
        break;
    }

    const auto status = program->process().waitForExit(kStuckAfter);
    ASSERT_TRUE(status) << "still running after the desktop closed the window";
    EXPECT_TRUE(exitedWith(status, 0));
    EXPECT_TRUE(onlyWholeTraceLines(program->standardOutput()));
    EXPECT_EQ(program->standardError(), "");
}

TEST_P(OnEachDesktop, ShowsAFrameOfTheDriftAfterEachResize)
{
    if (GetParam().noResizing != nullptr) {
        GTEST_SKIP() << GetParam().noResizing;
    }
    // A resize calls onReshape and then onDisplay, which draws the square centred at the new
    // size; the Expose that comes with the resize may be served after idle turns, and that
    // second frame shows the drift of every turn so far: white, once 601 have run. Each size is
    // larger than the last, so what the window showed before can never pass for either.
    Display* display = x->get();
    for (int i = 1; i <= 10; ++i) {
        const int width = kWindowWidth + 23 * i;
        const int height = kWindowHeight + 17 * i;
        // The window manager is asked, as it redirects a managed window's configure requests to
        // itself.
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        XFlush(display);
        const auto isOneOfThem = [&](const Image& image) {
            return image.width == width && image.height == height && isAFrameOfTheDrift(image);
        };
        const auto picture = waitForPicture(display, window, isOneOfThem, 10s);
        ASSERT_TRUE(picture) << "the window could not be read at size " << i;
        const SavePictureOnFailure keep(*picture, "size-" + std::to_string(i));
        ASSERT_TRUE(isOneOfThem(*picture))
            << "at " << width << "x" << height << ": " << isFirstFrame(*picture).seen;
    }
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

// A GLUT option given to the program that changes nothing that shows on the desktop.
struct IgnoredOption {
    DesktopCase desktop;
    const char* name;
    std::vector<std::string> arguments;

    // As Google Test prints it, and names it: "OpenboxGeometry".
    std::string label() const { return std::string(desktop.name) + name; }
    friend std::ostream& operator<<(std::ostream& out, const IgnoredOption& c)
    {
        return out << c.label();
    }
};

// GLUT takes -geometry, and the program's own size and position, set after glutInit, replace
// what it asked for; most desktops that run on Wayland show a window that asks to start
// minimised (-iconic) as any other. Each desktop so, named "OpenboxGeometry", ...
std::vector<IgnoredOption> optionsIgnoredBy(const std::vector<DesktopCase>& desktops)
{
    std::vector<IgnoredOption> cases;
    for (const DesktopCase& desktop : desktops) {
        cases.push_back({desktop, "Geometry", {"-geometry", "320x240+200+100"}});
        if (desktop.desktop != Desktop::Openbox) {
            cases.push_back({desktop, "Iconic", {"-iconic"}});
        }
    }
    return cases;
}

class GivenAnIgnoredOptionOnEachDesktop : public OnADesktop,
                                          public ::testing::WithParamInterface<IgnoredOption> {
protected:
    void SetUp() override
    {
        const Desktop desktop = GetParam().desktop.desktop;
        if (const auto absent = whyAbsent(desktop)) {
            GTEST_SKIP() << *absent;
        }
        if (GetParam().arguments.front() == "-iconic" && minimisesAnIconicStart(desktop)) {
            GTEST_SKIP() << "mutter " << mutterVersion() << " starts the window minimised";
        }
        startDesktop(desktop, {}, Probe::AtOnce);
        if (!HasFatalFailure()) {
            startProgram(GetParam().arguments);
        }
    }
};

TEST_P(GivenAnIgnoredOptionOnEachDesktop, IsPlacedAndDrawnAsWithoutIt)
{
    expectPlacedAsItsDesktopPlaces(GetParam().desktop, session.get(), x->get(), window);
    expectFirstFrameAtItsSize(GetParam().desktop, firstFrame, x->get(), window);
}

// GLUT's -iconic asks the window manager to show the window minimised, and glutCreateWindow
// returns only once the window is mapped: openbox leaves it unmapped until it is restored.
class StartedIconicUnderOpenbox : public OnADesktop {
protected:
    void SetUp() override
    {
        if (const auto absent = whyAbsent(Desktop::Openbox)) {
            GTEST_SKIP() << *absent;
        }
        startDesktop(Desktop::Openbox, {}, Probe::AtOnce);
    }
};

TEST_F(StartedIconicUnderOpenbox, WritesNothingUntilRestoredThenDrawsAsAtAnyStart)
{
    ProgramLaunch launch;
    launch.arguments = {"-iconic"};
    launch.display = displayName;
    program = std::make_unique<RunningProgram>(launch);
    Display* display = x->get();
    // Once the window manager marks the window Iconic, it has taken it in and left it unmapped.
    std::optional<Window> found;
    ASSERT_TRUE(waitUntil(
        [&] {
            found = findTopLevelWindow(display, std::string(kWindowTitle));
            return found && inWmState(display, *found, IconicState);
        },
        10s))
        << "not minimised; standard error: " << program->standardError();
    window = *found;
    EXPECT_FALSE(isViewable(display, window));
    // A program not held in glutCreateWindow would have written thousands of lines by now.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(program->standardOutput(), "") << "written while minimised";
    ASSERT_TRUE(program->process().running()) << program->standardError();

    askWindowManager(display, window, "_NET_ACTIVE_WINDOW", {kFromAPager, CurrentTime, 0, 0, 0});
    ASSERT_TRUE(waitUntil([&] { return isViewable(display, window); }, 5s)) << "not restored";
    // Only now do the handlers run, as at any start: the first frame, the centred square, which
    // the Expose of the map repaints with the drift if it is served after idle turns (as after
    // a resize).
    const auto frame = waitForPicture(display, window, isAFrameOfTheDrift, 5s);
    ASSERT_TRUE(frame) << "the restored window could not be read";
    const SavePictureOnFailure keep(*frame, "restored");
    EXPECT_TRUE(isAFrameOfTheDrift(*frame)) << isFirstFrame(*frame).seen;
    EXPECT_EQ(clientArea(display, window).width, kWindowWidth);
    EXPECT_EQ(clientArea(display, window).height, kWindowHeight);
    EXPECT_TRUE(waitForTraceLines(1)) << "no trace once restored";
}

// What the window shows once restored.
enum class Restored : std::uint8_t {
    // The window manager unmapped it, and maps it again: the program is sent an Expose and
    // draws the frame of now, which the drift has long left white.
    RepaintedWhite,
    // The window manager left it mapped and only hid it (mutter and labwc): the program is sent
    // no Expose, and the window shows what it showed.
    KeepingItsFrame,
};

// How the window is minimised.
enum class Minimising : std::uint8_t {
    ByChangingWmState,  // ICCCM's WM_CHANGE_STATE, as the program itself may ask
    ByHiding,           // EWMH's _NET_WM_STATE, adding hidden, as a pager may ask
    ByStartingIconic,   // GLUT's -iconic
};

// A desktop, how the window is minimised there, and how it is brought back. sway, a tiling
// desktop, has no minimising.
struct MinimiseCase : NamedCase {
    Desktop desktop;
    Minimising minimising;
    bool restoreByActivating;  // EWMH's _NET_ACTIVE_WINDOW, else mapping the window again
    Restored restored;
};

class MinimisedOnEachDesktop : public OnADesktop,
                               public ::testing::WithParamInterface<MinimiseCase> {
protected:
    void SetUp() override
    {
        const Desktop desktop = GetParam().desktop;
        if (const auto absent = whyAbsent(desktop)) {
            GTEST_SKIP() << *absent;
        }
        if (GetParam().minimising != Minimising::ByStartingIconic) {
            startOn(desktop);
            return;
        }
        if (!minimisesAnIconicStart(desktop)) {
            GTEST_SKIP() << "mutter " << mutterVersion() << " shows the window as any other";
        }
        startDesktop(desktop, {}, Probe::AtOnce);
        if (!HasFatalFailure()) {
            startProgram({"-iconic"});
        }
    }
};

TEST_P(MinimisedOnEachDesktop, IdlesOnAndShowsItsFrameOfNowWhenRestoredInItsPlace)
{
    const MinimiseCase& way = GetParam();
    Display* display = x->get();
    const Rect place = clientArea(display, window);
    if (way.minimising == Minimising::ByChangingWmState) {
        askWindowManager(display, window, "WM_CHANGE_STATE", {IconicState, 0, 0, 0, 0});
    } else if (way.minimising == Minimising::ByHiding) {
        constexpr long kAdd = 1;
        askWindowManager(display, window, "_NET_WM_STATE",
                         {kAdd,
                          static_cast<long>(XInternAtom(display, "_NET_WM_STATE_HIDDEN", False)), 0,
                          kFromAPager, 0});
    }
    const bool unmaps = way.restored == Restored::RepaintedWhite;
    ASSERT_TRUE(waitUntil(
        [&] {
            return inWmState(display, window, IconicState) && isViewable(display, window) != unmaps;
        },
        5s))
        << "not minimised";
    // The idle turns run on while the window is minimised, and the drift with them: the first
    // frame came after none, the square is gone after 601.
    ASSERT_TRUE(waitForMoreTraceLines(1000)) << "no idle turns while minimised";

    if (way.restoreByActivating) {
        askWindowManager(display, window, "_NET_ACTIVE_WINDOW",
                         {kFromAPager, CurrentTime, 0, 0, 0});
    } else {
        XMapWindow(display, window);
        XFlush(display);
    }
    ASSERT_TRUE(waitUntil(
        [&] { return inWmState(display, window, NormalState) && isViewable(display, window); }, 5s))
        << "not restored";

    std::optional<Image> frame;
    if (unmaps) {
        // The first frame showed red: white is a frame drawn since.
        frame = waitForPicture(
            display, window, [](const Image& image) { return isAllWhite(image).passed; }, 5s);
    } else {
        // Any Expose that the restore brought would be served before the idle turns that follow
        // it, and its frame drawn.
        ASSERT_TRUE(waitForMoreTraceLines(1000)) << "no idle turns once restored";
        frame = capture(display, window);
    }
    ASSERT_TRUE(frame) << "the restored window could not be read";
    const SavePictureOnFailure keep(*frame, "restored");
    EXPECT_TRUE(holds(unmaps ? isAllWhite(*frame) : isFirstFrame(*frame)));
    EXPECT_EQ(clientArea(display, window), place);
    EXPECT_TRUE(program->process().running()) << program->standardError();
}

const MinimiseCase kMinimiseCases[] = {
    {{"OpenboxIconifiedThenActivated"},
     Desktop::Openbox,
     Minimising::ByChangingWmState,
     true,
     Restored::RepaintedWhite},
    {{"OpenboxHiddenThenMapped"},
     Desktop::Openbox,
     Minimising::ByHiding,
     false,
     Restored::RepaintedWhite},
    // mutter takes no _NET_WM_STATE_HIDDEN from a pager, and a window that it keeps mapped
    // cannot be mapped again.
    {{"GnomeOnWaylandIconifiedThenActivated"},
     Desktop::GnomeOnWayland,
     Minimising::ByChangingWmState,
     true,
     Restored::KeepingItsFrame},
    {{"GnomeOnWaylandStartedIconicThenActivated"},
     Desktop::GnomeOnWayland,
     Minimising::ByStartingIconic,
     true,
     Restored::KeepingItsFrame},
    // labwc too keeps a minimised window mapped.
    {{"LabwcIconifiedThenActivated"},
     Desktop::Labwc,
     Minimising::ByChangingWmState,
     true,
     Restored::KeepingItsFrame},
    {{"LabwcHiddenThenActivated"},
     Desktop::Labwc,
     Minimising::ByHiding,
     true,
     Restored::KeepingItsFrame},
};

INSTANTIATE_TEST_SUITE_P(Desktops, MinimisedOnEachDesktop, ::testing::ValuesIn(kMinimiseCases),
                         CaseName());

const std::vector<DesktopCase> kDesktops = {
    {{"Openbox"}, Desktop::Openbox, Placement::FramedAtTenTen, Closing::ByAskingTheWindowManager},
    {
        {"GnomeOnWayland"},
        Desktop::GnomeOnWayland,
        Placement::FramedPastItsEdgesAtTenTen,
        Closing::ByAskingTheWindowManager,
    },
    {{"Sway"},
     Desktop::Sway,
     Placement::SwayTile,
     Closing::BySwayKill,
     "sway, a tiling desktop, sizes the window to its tile: the first frame is drawn after that "
     "resize"},
    {{"Labwc"}, Desktop::Labwc, Placement::LabwcPlaced, Closing::ByDeleteMessage},
};

INSTANTIATE_TEST_SUITE_P(Desktops, OnEachDesktop, ::testing::ValuesIn(kDesktops), CaseName());
struct IgnoredOptionName {
    std::string operator()(const ::testing::TestParamInfo<IgnoredOption>& c) const
    {
        return c.param.label();
    }
};

INSTANTIATE_TEST_SUITE_P(Desktops, GivenAnIgnoredOptionOnEachDesktop,
                         ::testing::ValuesIn(optionsIgnoredBy(kDesktops)), IgnoredOptionName());

// A test process killed during a GNOME test, as SIGKILL ends it, cannot remove the session's
// runtime folder: the next session removes it.
TEST(AfterAKilledSession, TheNextSessionRemovesTheRuntimeFolderItLeft)
{
    if (const auto absent = whyAbsent(Desktop::GnomeOnWayland)) {
        GTEST_SKIP() << *absent;
    }
    // A TMPDIR of the test's own, short enough for the session's socket paths.
    const ScratchFolder folder("/tmp", "quorvane-killed-");
    const std::string& tmp = folder.path();
    setenv("TMPDIR", tmp.c_str(), 1);
    const auto sessionFolders = [&] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(tmp)) {
            if (entry.path().filename().string().rfind("quorvane-session-", 0) == 0) {
                names.push_back(entry.path().string());
            }
        }
        return names;
    };
    ChildOptions options;
    options.argv = {"/proc/self/exe",
                    "--gtest_filter=Desktops/OnEachDesktop."
                    "ClosingThroughTheDesktopEndsItWithStatusZeroAfterWholeLines/GnomeOnWayland"};
    options.out = Descriptor::devNull();
    options.err = Descriptor::devNull();
    // What the killed test process leaves in its scratch folders goes with this one.
    const ScratchFolder killedsScratch(QUORVANE_TEST_SCRATCH, "killed-");
    options.environment = {{"QUORVANE_TEST_SCRATCH", killedsScratch.path()}};
    {
        ChildProcess killed(options);
        ASSERT_TRUE(waitUntil([&] { return !sessionFolders().empty(); }, 20s))
            << "the test process made no session";
        killed.signal(SIGKILL);
        ASSERT_TRUE(killed.waitForExit(5s));
    }
    const std::vector<std::string> left = sessionFolders();
    ASSERT_EQ(left.size(), 1U);

    WaylandSession next(Compositor::Mutter);
    EXPECT_FALSE(std::filesystem::exists(left.front())) << left.front() << " is still there";
    EXPECT_EQ(sessionFolders().size(), 1U) << "only the new session's own";
    const std::vector<std::string> stillRunning = next.end();
    EXPECT_TRUE(stillRunning.empty());
    EXPECT_TRUE(sessionFolders().empty());
}

// When the tests run as root, a wlroots session and its programs run as "nobody", who may reach
// nothing of the checkout (a clone in a folder of mode 700, as mktemp -d makes it). What the
// sanitizers' options tell such a program to read, its suppressions, must then be where that
// user can read it, or the sanitizer build's program fails at its end, having read none.
TEST(AProgramOfTheSessionsUser, ReadsTheSuppressionsItsSanitizerOptionsName)
{
    if (const auto absent = whyAbsent(Desktop::Sway)) {
        GTEST_SKIP() << *absent;
    }
    const std::string closed = scratchDirectory();  // mode 700, this process's
    const std::string suppressions = "leak:a_library_of_the_test's\n";
    writeFile(closed + "/lsan.supp", suppressions);
    const char* former = std::getenv("LSAN_OPTIONS");
    const std::optional<std::string> formerOptions =
        former != nullptr ? std::optional<std::string>(former) : std::nullopt;
    const std::string options = "suppressions='" + closed + "/lsan.supp':print_suppressions=0";
    setenv("LSAN_OPTIONS", options.c_str(), 1);
    std::optional<Finished> read;
    {
        WaylandSession session(Compositor::Sway);
        ProgramLaunch launch;
        // The file that LSAN_OPTIONS names, as the session's user is given it.
        launch.command = session.asItsUser(
            {"/bin/sh", "-c",
             R"(file=${LSAN_OPTIONS#*suppressions=\'}; file=${file%%\'*}; cat -- "$file")"});
        read = runToEnd(launch, 20s);
        EXPECT_TRUE(session.end().empty());
    }
    if (formerOptions) {
        setenv("LSAN_OPTIONS", formerOptions->c_str(), 1);
    } else {
        unsetenv("LSAN_OPTIONS");
    }
    EXPECT_TRUE(exitedWith(read->status, 0)) << read->err;
    EXPECT_EQ(read->out, suppressions) << read->err;
}

// A window manager that is slow to take over: the program's window must be managed all the same.
struct SlowStartCase : NamedCase {
    OpenboxStart start;
    Probe probe;
};

class UnderASlowOpenbox : public OnADesktop, public ::testing::WithParamInterface<SlowStartCase> {
protected:
    void SetUp() override
    {
        if (const auto absent = whyAbsent(Desktop::Openbox)) {
            GTEST_SKIP() << *absent;
        }
        startOn(Desktop::Openbox, GetParam().start, GetParam().probe);
    }
};

TEST_P(UnderASlowOpenbox, ManagesTheWindowAndShowsTheFirstFrame)
{
    const std::vector<long> clients =
        longProperty(x->get(), DefaultRootWindow(x->get()), "_NET_CLIENT_LIST");
    EXPECT_NE(std::find(clients.begin(), clients.end(), static_cast<long>(window)), clients.end())
        << "not among the window manager's clients";
    EXPECT_NE(frameOf(x->get(), window), window) << "the window was not put into a frame";
    const SavePictureOnFailure keep(firstFrame, "first-frame");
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

// The program under openbox, for what another program on the display does to its window.
class UnderOpenbox : public OnADesktop {
protected:
    void SetUp() override
    {
        if (const auto absent = whyAbsent(Desktop::Openbox)) {
            GTEST_SKIP() << *absent;
        }
        startOn(Desktop::Openbox);
    }
};

// A program that destroys the window, as `xdotool windowclose` does, asks nothing of GLUT:
// freeglut does not notice, and the program runs on with no window until a signal ends it.
TEST_F(UnderOpenbox, RunsOnWritingItsTraceWhenAnotherProgramDestroysTheWindow)
{
    Display* display = x->get();
    XDestroyWindow(display, window);
    XSync(display, False);
    ASSERT_EQ(parentOf(display, window), 0U) << "the window is still there";
    ASSERT_TRUE(waitForMoreTraceLines(1000)) << "no idle turns with the window gone";
    ASSERT_TRUE(program->process().running()) << program->standardError();

    program->process().signal(SIGINT);
    EXPECT_TRUE(diedBy(program->process().waitForExit(5s), SIGINT));
    EXPECT_EQ(program->standardError(), "");
}

// A window of another client's, named as the program's window is and shown beside it, but not
// a client window of the window manager's: override-redirect, as a window manager's own frames
// and menus are, so that openbox leaves it alone and it never gets WM_STATE. It is a child of
// the root, where the program's own window, put into openbox's frame, is not.
class BesideADecoyUnderOpenbox : public OnADesktop {
protected:
    void SetUp() override
    {
        if (const auto absent = whyAbsent(Desktop::Openbox)) {
            GTEST_SKIP() << *absent;
        }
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
        XStoreName(display, decoy, std::string(kWindowTitle).c_str());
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
    const SavePictureOnFailure keep(firstFrame, "first-frame");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));
}

}  // namespace
