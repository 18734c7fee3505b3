// The lesson's traced run: the program under apitrace on a private Xvfb, its trace's calls
// read with `apitrace dump`, and the GL state at chosen calls with `glretrace -D`.

#include "lesson.h"

#include "child_process.h"
#include "files.h"
#include "frame_check.h"
#include "picture.h"
#include "proc_reads.h"
#include "program_facts.h"
#include "scratch_folder.h"
#include "waiting.h"
#include "x_server.h"
#include "x_windows.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lesson {

volatile std::sig_atomic_t caughtSignal = 0;

namespace {

using namespace std::chrono_literals;

// How long the run waits for the program, or a tool, before calling it stuck.
constexpr auto kStuckAfter = 60s;

// A file of the scratch folder for a child's output, open for writing.
int openForWriting(const std::string& path)
{
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd == -1) {
        throw std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
    }
    return fd;
}

// A command run on the X server `display`, with its output and errors going to descriptors.
plumbing::ChildOptions onServer(std::vector<std::string> argv, const std::string& display, int out,
                                int err)
{
    plumbing::ChildOptions options;
    options.argv = std::move(argv);
    options.environment = {{"DISPLAY", display}};
    options.out = plumbing::Descriptor::from(out);
    options.err = plumbing::Descriptor::from(err);
    return options;
}

// Runs a command to its end with its standard output in the file `out`; throws, with its
// standard error, unless it ends with status 0.
void runToFile(const std::vector<std::string>& argv, const std::string& display,
               const std::string& out)
{
    const int outFd = openForWriting(out);
    const std::string errPath = out + ".err";
    const int errFd = openForWriting(errPath);
    std::optional<int> status;
    {
        plumbing::ChildProcess child(onServer(argv, display, outFd, errFd));
        close(outFd);
        close(errFd);
        const auto deadline = std::chrono::steady_clock::now() + kStuckAfter;
        while (!(status = child.waitForExit(100ms)) &&
               std::chrono::steady_clock::now() < deadline) {
            if (caughtSignal != 0) {
                throw Interrupted();
            }
        }
    }
    if (!status || *status != 0) {
        throw std::runtime_error(argv[0] + " " + argv[1] + " " +
                                 (status ? plumbing::describeWaitStatus(*status) : "got stuck") +
                                 ": " + plumbing::readFile(errPath));
    }
}

// One call of the trace, as `apitrace dump` shows it: "34 glTranslatef(x = 0, y = 0, z = -10)".
struct Call {
    long number = 0;
    std::string name;  // glTranslatef
    std::string text;  // everything after the number
};

// The GL and GLX calls of the dump, leaving out the calls apitrace makes up itself ("// fake").
std::vector<Call> callsOf(const std::string& dump)
{
    std::vector<Call> calls;
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t space = line.find(' ');
        const std::size_t parenthesis = line.find('(');
        if (line.empty() || line[0] < '0' || line[0] > '9' || space == std::string::npos ||
            parenthesis == std::string::npos || line.find("// fake") != std::string::npos) {
            continue;
        }
        calls.push_back({std::stol(line.substr(0, space)),
                         line.substr(space + 1, parenthesis - space - 1), line.substr(space + 1)});
    }
    return calls;
}

// What a handler's calls in the trace show it to be, told apart by what they are: a reshape's
// glFrustum, a display's glTranslatef after its glClear, an idle turn's after its glLoadIdentity.
// `call` is where the page takes the state: the reshape's last glLoadIdentity, the translations.
struct Event {
    enum class Kind : std::uint8_t { Reshape, Display, Idle };
    Kind kind;
    long call;
};
std::vector<Event> eventsOf(const std::vector<Call>& calls)
{
    std::vector<Call> gl;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(gl),
                 [](const Call& call) { return call.name.rfind("glX", 0) != 0; });
    std::vector<Event> events;
    for (std::size_t i = 1; i < gl.size(); ++i) {
        if (gl[i].name == "glFrustum" && i + 2 < gl.size() && gl[i + 2].name == "glLoadIdentity") {
            events.push_back({Event::Kind::Reshape, gl[i + 2].number});
        } else if (gl[i].name == "glTranslatef" && gl[i - 1].name == "glClear") {
            events.push_back({Event::Kind::Display, gl[i].number});
        } else if (gl[i].name == "glTranslatef" && gl[i - 1].name == "glLoadIdentity") {
            events.push_back({Event::Kind::Idle, gl[i].number});
        }
    }
    return events;
}

// How a call reads on the page: without its number and, for GLX's calls, without their
// arguments (addresses that change from run to run).
std::string said(const Call& call)
{
    return (call.name.rfind("glX", 0) == 0 ? call.name + "(...)" : call.text) + "\n";
}

// The calls from the start to the swap that ends the first display, then the first three idle
// turns' calls, each turn a glMatrixMode, a glLoadIdentity and the glTranslatef at `idles`.
// Left out: GLUT's glXMakeContextCurrent, made before handlers as timing has it, and whatever
// GLUT drew between the idle turns (at start-up it is now and then exposed once more).
std::string opening(const std::vector<Call>& calls, long firstDisplay,
                    const std::vector<long>& idles)
{
    std::string out = "```text\n";
    std::size_t i = 0;
    for (;
         i < calls.size() && (calls[i].number <= firstDisplay || calls[i].name != "glXSwapBuffers");
         ++i) {
        if (calls[i].name != "glXMakeContextCurrent") {
            out += said(calls[i]);
        }
    }
    out += i < calls.size() ? said(calls[i]) : "";
    for (std::size_t turn = 0; turn < 3; ++turn) {
        const auto translate = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
            return call.number == idles[turn];
        });
        for (auto call = translate - std::min<std::ptrdiff_t>(2, translate - calls.begin());
             call <= translate && call != calls.end(); ++call) {
            out += said(*call);
        }
    }
    return out + "```\n";
}

// The numbers of the array under `key` in glretrace's UBJSON state, which holds each float
// whole, where its JSON writes seven digits. A key is written "U", its length, its name; an
// array "[", typed numbers (big-endian), "]".
std::vector<double> numbersAt(const std::string& state, const std::string& key)
{
    const std::string pattern = "U" + std::string(1, static_cast<char>(key.size())) + key + "[";
    std::size_t at = state.find(pattern);
    if (at == std::string::npos) {
        throw std::runtime_error("glretrace's state holds no " + key);
    }
    at += pattern.size();
    const auto bigEndian = [&](std::size_t bytes) {
        if (at + bytes > state.size()) {
            throw std::runtime_error("glretrace's state ends inside " + key);
        }
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            value = (value << 8U) | static_cast<unsigned char>(state[at + i]);
        }
        at += bytes;
        return value;
    };
    std::vector<double> numbers;
    while (at < state.size() && state[at] != ']') {
        const char marker = state[at++];
        if (marker == 'd') {
            const auto bits = static_cast<std::uint32_t>(bigEndian(4));
            float value = 0;
            std::memcpy(&value, &bits, sizeof value);
            numbers.push_back(static_cast<double>(value));
        } else if (marker == 'D') {
            const std::uint64_t bits = bigEndian(8);
            double value = 0;
            std::memcpy(&value, &bits, sizeof value);
            numbers.push_back(value);
        } else if (marker == 'U' || marker == 'i') {
            const auto byte = static_cast<std::uint8_t>(bigEndian(1));
            numbers.push_back(marker == 'U' ? byte : static_cast<std::int8_t>(byte));
        } else if (marker == 'I') {
            numbers.push_back(static_cast<std::int16_t>(bigEndian(2)));
        } else if (marker == 'l') {
            numbers.push_back(static_cast<std::int32_t>(bigEndian(4)));
        } else {
            throw std::runtime_error("glretrace's " + key + " holds a number of type " +
                                     std::string(1, marker));
        }
    }
    return numbers;
}

// The GL state after call `call` of the trace, replayed by glretrace.
GlState stateAt(const std::string& trace, long call, const std::string& display,
                const std::string& scratch)
{
    const std::string out = scratch + "/state.ubjson";
    runToFile({"glretrace", "--dump-format=ubjson", "-D", std::to_string(call), trace}, display,
              out);
    const std::string state = plumbing::readFile(out);
    GlState gl;
    const auto copy = [&](const std::string& key, auto& into) {
        const std::vector<double> numbers = numbersAt(state, key);
        if (numbers.size() != into.size()) {
            throw std::runtime_error("glretrace's " + key + " holds " +
                                     std::to_string(numbers.size()) + " numbers");
        }
        std::transform(numbers.begin(), numbers.end(), into.begin(), [](double n) {
            return static_cast<typename std::decay_t<decltype(into)>::value_type>(n);
        });
    };
    copy("GL_PROJECTION_MATRIX", gl.projection);
    copy("GL_MODELVIEW_MATRIX", gl.modelView);
    copy("GL_VIEWPORT", gl.viewport);
    return gl;
}

// Waits for `condition`, or throws saying what did not come, with apitrace's messages.
void waitFor(const std::function<bool()>& condition, const std::string& what,
             const std::string& errors)
{
    if (!plumbing::waitUntil([&] { return caughtSignal != 0 || condition(); }, kStuckAfter)) {
        throw std::runtime_error("under apitrace the program " + what + " within " +
                                 std::to_string(kStuckAfter.count()) +
                                 " s; apitrace said: " + plumbing::readFile(errors));
    }
    if (caughtSignal != 0) {
        throw Interrupted();
    }
}

// Stops, as the traced run leaves however it leaves, every process left in the process group
// of apitrace: apitrace runs the program as a child of its own, and passes no signal on to it.
struct GroupStopper {
    pid_t group;
    GroupStopper(const GroupStopper&) = delete;
    GroupStopper& operator=(const GroupStopper&) = delete;
    ~GroupStopper()
    {
        plumbing::stopWithGrace([this] { return plumbing::groupMembers(group); }, 2s);
    }
};

// The run traced to `trace`, as tracedBlocks says; returns the first frame's picture.
oracle::Image runTraced(const std::string& program, const std::string& display,
                        const std::string& trace, const std::string& scratch)
{
    const plumbing::XConnection x(display);
    const std::string out = scratch + "/trace-lines";
    const std::string errors = scratch + "/apitrace-said";
    const int outFd = openForWriting(out);
    const int errFd = openForWriting(errors);
    plumbing::ChildOptions options =
        onServer({"apitrace", "trace", "--output", trace, program}, display, outFd, errFd);
    options.newProcessGroup = true;
    plumbing::ChildProcess traced(options);
    const GroupStopper stopper{traced.pid()};
    close(outFd);
    close(errFd);
    Window window = 0;
    waitFor(
        [&] {
            const auto found =
                plumbing::findTopLevelWindow(x.get(), std::string(oracle::kWindowTitle));
            window = found ? *found : 0;
            return found && plumbing::isViewable(x.get(), window);
        },
        "showed no window", errors);
    std::optional<oracle::Image> frame;
    waitFor(
        [&] {
            frame = plumbing::capture(x.get(), window);
            return frame && oracle::showsRed(*frame);
        },
        "showed no first frame", errors);
    // waitFor has thrown unless the frame came.
    oracle::Image first = frame.value_or(oracle::Image{});
    // Line 101 is written once idle turn 101 has made its calls.
    waitFor([&] { return plumbing::readFile(out).size() >= 101 * oracle::kTraceLine.size(); },
            "ran no 101 idle turns", errors);
    // A frame drawn at the new size leaves nothing but white and red: the rows that the resize
    // adds hold something else until then.
    XResizeWindow(x.get(), window, kResizedWidth, kResizedHeight);
    XSync(x.get(), False);
    waitFor(
        [&] {
            frame = plumbing::capture(x.get(), window);
            return frame && frame->width == kResizedWidth && frame->height == kResizedHeight &&
                   oracle::summarise(*frame).otherPixels == 0;
        },
        "drew no frame at " + std::to_string(kResizedWidth) + " x " +
            std::to_string(kResizedHeight),
        errors);
    plumbing::closeThroughWindowManager(x.get(), window);
    const auto status = traced.waitForExit(kStuckAfter);
    if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        throw std::runtime_error(
            "the traced program did not end with status 0 once its window "
            "was closed: " +
            (status ? plumbing::describeWaitStatus(*status) : "still running") +
            "; apitrace said: " + plumbing::readFile(errors));
    }
    return first;
}

// The events of one kind, in their order.
std::vector<long> callsOfKind(const std::vector<Event>& events, Event::Kind kind)
{
    std::vector<long> calls;
    for (const Event& event : events) {
        if (event.kind == kind) {
            calls.push_back(event.call);
        }
    }
    return calls;
}

// Whether the event right after the one at call `call` is a display.
bool displayFollows(const std::vector<Event>& events, long call)
{
    const auto at = std::find_if(events.begin(), events.end(),
                                 [&](const Event& event) { return event.call == call; });
    return at != events.end() && at + 1 != events.end() && (at + 1)->kind == Event::Kind::Display;
}

}  // namespace

std::vector<Block> tracedBlocks(const std::string& program)
{
    for (const char* tool : {"apitrace", "glretrace"}) {
        if (!plumbing::findExecutable(tool)) {
            throw std::runtime_error(std::string(tool) +
                                     " is not on PATH: install Debian's "
                                     "package apitrace (scripts/how-it-works does)");
        }
    }
    const plumbing::ScratchFolder scratch;
    const plumbing::PrivateXServer server;
    const std::string& display = server.displayName();
    const std::string trace = scratch.file("quorvane.trace");
    const oracle::Image firstFrame = runTraced(program, display, trace, scratch.path());

    runToFile({"apitrace", "dump", "--color=never", "--multiline=no", trace}, display,
              scratch.file("dump"));
    const std::vector<Call> calls = callsOf(plumbing::readFile(scratch.file("dump")));
    const std::vector<Event> events = eventsOf(calls);
    const std::vector<long> reshapes = callsOfKind(events, Event::Kind::Reshape);
    const std::vector<long> displays = callsOfKind(events, Event::Kind::Display);
    const std::vector<long> idles = callsOfKind(events, Event::Kind::Idle);
    if (reshapes.size() < 2 || idles.size() < 101 || events[0].kind != Event::Kind::Reshape ||
        !displayFollows(events, reshapes[0]) || !displayFollows(events, reshapes.back())) {
        throw std::runtime_error("the trace does not hold a reshape, then a display, 101 idle "
                                 "turns, and the resize's reshape and then a display");
    }
    const auto at = [&](long call) { return stateAt(trace, call, display, scratch.path()); };
    const GlState firstDisplay = at(displays[0]);
    const SquareOnScreen square = squareOnScreen(firstDisplay);
    const oracle::Verdict seen = oracle::showsOnlySquareAt(firstFrame, square.box);
    if (!square.visible || !seen.passed) {
        throw std::runtime_error("the first frame is not where the first display's matrices "
                                 "put the square (" +
                                 square.said + "): " + seen.seen);
    }
    // What a display multiplies onto the model-view matrix, as the first one did onto the
    // identity that the first reshape left.
    const GlState firstReshape = at(reshapes[0]);
    if (firstReshape.modelView != Matrix{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}) {
        throw std::runtime_error("the first reshape left a model-view matrix other than the "
                                 "identity: " +
                                 describeState(firstReshape));
    }
    const Matrix* next = &firstDisplay.modelView;
    const long resizeDisplay = *std::upper_bound(displays.begin(), displays.end(), reshapes.back());
    return {{"calls-from-the-start", opening(calls, displays[0], idles)},
            {"first-reshape", describeState(firstReshape, next)},
            {"first-display", describeState(firstDisplay)},
            {"idle-turn-1", describeState(at(idles[0]), next)},
            {"idle-turn-2", describeState(at(idles[1]), next)},
            {"idle-turn-100", describeState(at(idles[99]), next)},
            {"idle-turn-101", describeState(at(idles[100]), next)},
            {"resize-reshape", describeState(at(reshapes.back()), next)},
            {"resize-display", describeState(at(resizeDisplay))}};
}

}  // namespace lesson
