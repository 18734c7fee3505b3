// The edits of docs/try-it.md, each taken from the page, applied to a copy of the sources with
// patch, built with the project's own CMakeLists, run on a private X server and stopped after
// a number of idle turns, so that its window can be held to where the page's reasoning puts
// the square by then. The same check on the unchanged program must fail: that is what shows it
// can tell the edit's effect from the program's own.

#include <gtest/gtest.h>

#include "checks.h"
#include "frame_check.h"
#include "picture.h"
#include "program_facts.h"
#include "program_test.h"
#include "scratch_folder.h"
#include "waiting.h"
#include "x_windows.h"

#include <sys/wait.h>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;

namespace {

const std::string kPage = std::string(QUORVANE_SOURCE_DIR) + "/docs/try-it.md";
// The heading of the edit that the others marked `onRedisplay` are made on top of.
const char* const kRedisplay = "Ask for a redisplay on every idle turn";

// The square's centre in eye space, in the frame drawn after some idle turns; nothing where
// no square is drawn at all.
struct Centre {
    double x = 0;
    double z = 0;
};
using Placement = std::optional<Centre>;

// The drift after `advances` turns of `step` each, summed as onIdle sums it: in double, rounded
// to float at every step.
double drift(int advances, double step)
{
    float sum = 0.0f;
    for (int turn = 0; turn < advances; ++turn) {
        sum = static_cast<float>(static_cast<double>(sum) + step);
    }
    return static_cast<double>(sum);
}

// A frame after N turns is drawn with the translation of the Nth, by the drift of the N - 1
// advances before it, and onDisplay's -10 along z puts the square 9 units in front of that.
Placement drifting(int turns, double stepX, double stepZ)
{
    return Centre{drift(turns - 1, stepX), drift(turns - 1, stepZ) - 9.0};
}

Placement redisplayed(int turns)
{
    return drifting(turns, 0.005, 0.01);
}
Placement straightOn(int turns)
{
    return drifting(turns, 0.0, 0.01);
}
Placement goingAway(int turns)
{
    return drifting(turns, 0.005, -0.1);
}

// Without onIdle's reset, every frame's -10 and every turn's drift stay on the model-view
// matrix, from the first frame's on.
Placement piledUp(int turns)
{
    Centre centre{0.0, -9.0 - 10.0 * turns};
    for (int advances = 0; advances < turns; ++advances) {
        centre.x += drift(advances, 0.005);
        centre.z += drift(advances, 0.01);
    }
    return centre;
}

// The frustum lost, the square lands outside the box OpenGL keeps in every frame.
Placement neverDrawn(int /*turns*/)
{
    return std::nullopt;
}

struct Experiment : NamedCase {
    const char* heading;  // over its edit on the page
    bool onRedisplay;     // made on top of the redisplay's edit
    Placement (*placement)(int turns);
    // The turn from which on the page says the window is white, with the words it says it in.
    int firstWhiteTurn;
    // When the window is looked at: once at least so many turns have run.
    std::vector<int> looks;
    // The page's picture of the first look, under docs/try-it/, if it shows one.
    const char* picture;
};

const Experiment kExperiments[] = {
    {{"Redisplay"}, kRedisplay, false, redisplayed, 601, {200, 700}, "redraw.png"},
    {{"PiledUp"},
     "Drop onIdle's glLoadIdentity, on top of the redisplay",
     true,
     piledUp,
     10,
     {20},
     nullptr},
    {{"StraightOn"},
     "Drift straight at the eye, on top of the redisplay",
     true,
     straightOn,
     701,
     {300, 800},
     "straight.png"},
    {{"GoingAway"},
     "Drift away, on top of the redisplay",
     true,
     goingAway,
     912,
     {300, 1000},
     "away.png"},
    {{"ProjectionLeftCurrent"},
     "Leave the projection current after the reshape",
     false,
     neverDrawn,
     1,
     {100},
     nullptr},
};

// Whether the square at `placement` covers any pixel of the window: it lies between the near
// and far planes and some pixel centre is within its projected box.
bool inView(const Placement& placement)
{
    if (!placement || placement->z >= -2.0 || placement->z <= -100.0) {
        return false;
    }
    const ExactBox box = projectedSquare(kWindowWidth, kWindowHeight, placement->x, placement->z);
    const auto centres = [](double from, double to) {
        return std::ceil(to - 0.5) - std::ceil(from - 0.5);
    };
    return centres(box.left, box.right) > 0 && centres(box.top, box.bottom) > 0;
}

// What the window should show with the square at `placement`.
Verdict showsPlacement(const Image& image, const Placement& placement)
{
    if (!inView(placement)) {
        return isAllWhite(image);
    }
    return showsOnlySquareAt(
        image, projectedSquare(image.width, image.height, placement->x, placement->z));
}

// The lines of the page's section under "## heading", up to the next heading.
std::vector<std::string> sectionOf(const std::string& heading)
{
    std::ifstream page(kPage);
    std::vector<std::string> lines;
    std::string line;
    bool inside = false;
    while (std::getline(page, line)) {
        if (line.rfind("## ", 0) == 0) {
            inside = line == "## " + heading;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

// The section's ```diff block, or nothing if it has none.
std::string editOf(const std::string& heading)
{
    std::string diff;
    bool inside = false;
    for (const std::string& line : sectionOf(heading)) {
        if (line == "```diff") {
            inside = true;
        } else if (inside && line == "```") {
            return diff;
        } else if (inside) {
            diff += line + "\n";
        }
    }
    return "";
}

// Runs a command to its end, the build tools without the sanitizer build's preloaded driver.
::testing::AssertionResult ran(std::vector<std::string> command)
{
    ProgramLaunch launch;
    launch.command = std::move(command);
    launch.environment = {{"LD_PRELOAD", std::nullopt}};
    const Finished run = runToEnd(launch, kStuckAfter * 2);
    ::testing::AssertionResult ended = exitedWith(run.status, 0);
    if (!ended) {
        ended << "\n" << run.out << run.err;
    }
    return ended;
}

// The checkout's sources copied into `folder`, but for its build folders and git's own.
void copySources(const std::string& folder)
{
    namespace fs = std::filesystem;
    for (const fs::directory_entry& entry : fs::directory_iterator(QUORVANE_SOURCE_DIR)) {
        const fs::path name = entry.path().filename();
        if (name != "build" && name != ".git") {
            fs::copy(entry.path(), fs::path(folder) / name, fs::copy_options::recursive);
        }
    }
}

// A copy of the sources, removed with all it holds when it goes, and the program built in it.
class EditedCopy {
public:
    EditedCopy() : folder_(QUORVANE_TEST_SCRATCH, "edit-") {}

    // Makes the experiment's edits, and those it is made on top of, and builds the program.
    // Check HasFatalFailure() after it.
    void make(const Experiment& experiment)
    {
        copySources(folder_.path());
        std::vector<std::string> headings;
        if (experiment.onRedisplay) {
            headings.emplace_back(kRedisplay);
        }
        headings.emplace_back(experiment.heading);
        for (const std::string& heading : headings) {
            const std::string diff = editOf(heading);
            ASSERT_NE(diff, "") << "no ```diff block under \"## " << heading << "\" in " << kPage;
            const std::string file = folder_.file(".edit.diff");
            writeFile(file, diff);
            ASSERT_TRUE(
                ran({"patch", "--batch", "--fuzz=0", "-p1", "-d", folder_.path(), "-i", file}))
                << "the edit under \"## " << heading << "\" does not apply to src/";
        }
        const std::string build = folder_.file("build");
        ASSERT_TRUE(ran({QUORVANE_CMAKE, "-S", folder_.path(), "-B", build, "-DQUORVANE_TOOLS=OFF",
                         "-DBUILD_TESTING=OFF", "-DCMAKE_COMPILE_WARNING_AS_ERROR=ON",
                         std::string("-DCMAKE_C_COMPILER=") + QUORVANE_C_COMPILER,
                         std::string("-DCMAKE_CXX_COMPILER=") + QUORVANE_CXX_COMPILER}));
        ASSERT_TRUE(ran({QUORVANE_CMAKE, "--build", build, "--target", "quorvane"}));
        program_ = build + "/quorvane";
    }

    const std::string& program() const { return program_; }

private:
    ScratchFolder folder_;
    std::string program_;
};

// Stops a running program with SIGSTOP until it goes out of scope, however the test leaves.
class Stopped {
public:
    explicit Stopped(ChildProcess& process) : process_(process) { process_.signal(SIGSTOP); }
    ~Stopped() { process_.signal(SIGCONT); }
    Stopped(const Stopped&) = delete;
    Stopped& operator=(const Stopped&) = delete;

    // Whether it has stopped (not ended), waiting for the kernel to say so.
    bool hasStopped() const
    {
        siginfo_t info{};
        return waitid(P_PID, static_cast<id_t>(process_.pid()), &info,
                      WSTOPPED | WEXITED | WNOWAIT) == 0 &&
               info.si_code == CLD_STOPPED;
    }

private:
    ChildProcess& process_;
};

// Where scripts/try-it has the pictures of the first looks written: QUORVANE_TRY_IT_PICTURES,
// if it is set; otherwise nothing, and no test writes any.
std::optional<std::string> pictureFolder()
{
    const char* folder = std::getenv("QUORVANE_TRY_IT_PICTURES");
    return folder != nullptr && *folder != '\0' ? std::optional<std::string>(folder) : std::nullopt;
}

class ExperimentTest : public ProgramTest, public ::testing::WithParamInterface<Experiment> {
protected:
    // Runs `command` on a private server and looks at its window at each of the experiment's
    // looks: an assertion that each time it showed the square where the experiment puts it,
    // after the turns it had run, or the one before (a frame may not have followed the last).
    // The frame of the look that failed is kept in `failedFrame`, that of the first in
    // `firstLook`.
    ::testing::AssertionResult showsThePlacements(const std::string& command);

    std::optional<Image> failedFrame;
    std::optional<Image> firstLook;
};

::testing::AssertionResult ExperimentTest::showsThePlacements(const std::string& command)
{
    startServer();
    ProgramLaunch launch;
    launch.command = {command};
    launch.display = displayName;
    program = std::make_unique<RunningProgram>(launch);
    const auto found = waitForWindow(x->get(), kStuckAfter);
    if (!found) {
        return ::testing::AssertionFailure() << "no window: " << program->standardError();
    }
    for (const int look : GetParam().looks) {
        // The first idle turn comes after the first frame.
        if (!waitForTraceLines(static_cast<std::size_t>(look))) {
            return ::testing::AssertionFailure() << "fewer than " << look << " idle turns ran";
        }
        const Stopped stopped(program->process());
        if (!stopped.hasStopped()) {
            return ::testing::AssertionFailure() << "ended: " << program->standardError();
        }
        const int turns = static_cast<int>(program->standardOutput().size() / kTraceLine.size());
        const std::optional<Image> frame = capture(x->get(), *found);
        if (!frame) {
            return ::testing::AssertionFailure() << "the window could not be read";
        }
        if (!firstLook) {
            firstLook = frame;
        }
        Verdict seen = showsPlacement(*frame, GetParam().placement(turns));
        if (!seen.passed) {
            seen = showsPlacement(*frame, GetParam().placement(turns - 1));
        }
        if (!seen.passed) {
            failedFrame = frame;
            return ::testing::AssertionFailure()
                   << "after " << turns << " idle turns: " << seen.seen;
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_P(ExperimentTest, TheEditedProgramShowsWhatThePageSays)
{
    const Experiment& experiment = GetParam();
    // The page's turn is where the placement leaves the view, and the page says so.
    EXPECT_TRUE(experiment.firstWhiteTurn == 1 ||
                inView(experiment.placement(experiment.firstWhiteTurn - 1)));
    for (int turn = experiment.firstWhiteTurn; turn <= experiment.looks.back(); ++turn) {
        ASSERT_FALSE(inView(experiment.placement(turn)))
            << "the square is in view at turn " << turn;
    }
    std::ostringstream section;
    for (const std::string& line : sectionOf(experiment.heading)) {
        section << line << " ";  // a phrase may wrap at any space
    }
    if (experiment.firstWhiteTurn > 1) {
        EXPECT_NE(section.str().find("from idle turn " + std::to_string(experiment.firstWhiteTurn) +
                                     " on, the window is white"),
                  std::string::npos)
            << "under \"## " << experiment.heading << "\"";
    }

    EditedCopy copy;
    copy.make(experiment);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(showsThePlacements(copy.program()));
    if (failedFrame) {
        const SavePictureOnFailure keep(*failedFrame, std::string("edited-") + experiment.name);
    }
    const std::optional<std::string> folder = pictureFolder();
    if (folder && experiment.picture != nullptr && !HasFailure()) {
        std::string error;
        EXPECT_TRUE(writePng(*folder + "/" + experiment.picture, *firstLook, error)) << error;
    }
}

TEST_P(ExperimentTest, TheCheckFailsOnTheUnchangedProgram)
{
    const ::testing::AssertionResult shown = showsThePlacements(QUORVANE_BINARY);
    EXPECT_FALSE(shown);
    // Not for want of a window or of idle turns: a look saw something else.
    EXPECT_TRUE(failedFrame) << shown.message();
}

INSTANTIATE_TEST_SUITE_P(Experiments, ExperimentTest, ::testing::ValuesIn(kExperiments),
                         CaseName());

}  // namespace
