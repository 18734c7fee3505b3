// quorvane-headless, and scripts/launch, which scripts/run ends in: on a machine without an X
// display they run the program on a private Xvfb and save its first frame; with a display the
// script just runs it there. Each run gets a build directory of its own (links to the real
// binaries), so that parallel tests do not share the picture and trace files.

#include <gtest/gtest.h>

#include "checks.h"
#include "files.h"
#include "output_readers.h"
#include "proc_reads.h"
#include "program_facts.h"
#include "program_test.h"
#include "test_files.h"
#include "waiting.h"

#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <tuple>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// A fresh directory whose path has a space in it, as a user's may.
std::string spacedDirectory()
{
    std::string path = scratchDirectory() + "/build folder";
    if (mkdir(path.c_str(), 0755) != 0) {
        throw std::runtime_error("cannot make " + path);
    }
    return path;
}

// Whether the runner is given the PID namespace it asks the kernel for.
struct Kernel : NamedCase {
    bool refusesNamespaces;
};
constexpr Kernel kRefusingNamespaces = {{"RefusingNamespaces"}, true};
const Kernel kKernels[] = {{{"GivingANamespace"}, false}, kRefusingNamespaces};

// Each test is the subreaper of all it starts: whatever a run leaves behind stays among the
// test's descendants, however it hid (another process group or session, a parent that ended),
// and is found there and stopped.
class Headless : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        ASSERT_EQ(symlink(QUORVANE_BINARY, (build + "/quorvane").c_str()), 0);
        ASSERT_EQ(symlink(QUORVANE_HEADLESS, (build + "/quorvane-headless").c_str()), 0);
    }
    void TearDown() override { leftovers(); }

    // Starts `command` with `arguments` in a session of its own, so that its PID is also its
    // process group's; nothing leaves DISPLAY unset.
    void start(std::vector<std::string> command, const std::vector<std::string>& arguments,
               std::optional<std::string> display = std::nullopt)
    {
        ProgramLaunch launch;
        launch.command = std::move(command);
        launch.arguments = arguments;
        launch.display = std::move(display);
        launch.newSession = true;
        start(launch);
    }
    void start(const ProgramLaunch& launch)
    {
        run = std::make_unique<RunningProgram>(launch);
        started = &run->process();
    }
    // The runner's command line, with `arguments`, as the kernel is. The refusal is a user
    // namespace of the test's own, in which no more user namespaces may be made, and whose root
    // holds no capability to make a PID namespace without one.
    std::vector<std::string> runner(const Kernel& kernel,
                                    const std::vector<std::string>& arguments) const
    {
        const std::string refuse = "echo 0 >/proc/sys/user/max_user_namespaces &&"
                                   " exec setpriv --inh-caps=-all --bounding-set=-all -- \"$@\"";
        std::vector<std::string> command;
        if (kernel.refusesNamespaces) {
            command = {"unshare", "--user", "--map-root-user", "--", "sh", "-c", refuse, "sh"};
        }
        command.push_back(build + "/quorvane-headless");
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    // scripts/launch BUILD ARGUMENTS...
    void launch(const std::vector<std::string>& arguments,
                std::optional<std::string> display = std::nullopt)
    {
        start({QUORVANE_SOURCE_DIR "/scripts/launch", build}, arguments, std::move(display));
    }

    // The command names of the live processes descended from this test, but for `spared`.
    std::vector<std::string> descendants() const
    {
        std::vector<std::string> names;
        for (const pid_t pid : descendantsOf(getpid(), spared)) {
            names.push_back(commandName(pid));
        }
        return names;
    }
    // Waits until `count` of the test's live descendants are named `name`.
    bool waitForDescendants(const std::string& name, std::chrono::milliseconds timeout,
                            long count = 1) const
    {
        return waitUntil(
            [&] {
                const std::vector<std::string> names = descendants();
                return std::count(names.begin(), names.end(), name) >= count;
            },
            timeout);
    }

    // Once the runner has been killed: whether it, and every process the test started through
    // it, is gone within 5 s. Until the runner has died its children are its own, and it is
    // among them itself; a process that ignores SIGTERM takes the grace of 2 s.
    bool goneOnceKilled() const
    {
        return waitUntil(
            [&] {
                reapEndedChildren({started->pid()});
                return descendantsOf(getpid()).empty();
            },
            5s);
    }

    // What is still running of what the test started, by command name; then ends it, so that
    // the test leaves nothing behind even when the run did.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const pid_t pid : descendantsOf(getpid(), spared)) {
            if (started == nullptr || pid != started->pid()) {
                names.push_back(commandName(pid) + " (" + std::to_string(pid) + ")");
                kill(pid, SIGKILL);
            }
        }
        reapEndedChildren(started != nullptr ? std::vector<pid_t>{started->pid()}
                                             : std::vector<pid_t>{});
        return names;
    }

    std::string build = spacedDirectory();
    std::unique_ptr<RunningProgram> run;
    ChildProcess* started = nullptr;
    std::vector<pid_t> spared;  // the test's own X server, say
};

// A table of cases, each run as the kernel gives the runner its namespace and as it refuses it.
template <typename Case>
class OnEachKernel : public Headless,
                     public ::testing::WithParamInterface<std::tuple<Case, Kernel>> {
protected:
    using Parameters = ::testing::WithParamInterface<std::tuple<Case, Kernel>>;
    static const Case& param() { return std::get<0>(Parameters::GetParam()); }
    static const Kernel& kernel() { return std::get<1>(Parameters::GetParam()); }
};

template <typename Case, std::size_t count> auto onEachKernel(const Case (&cases)[count])
{
    return ::testing::Combine(::testing::ValuesIn(cases), ::testing::ValuesIn(kKernels));
}

// Names each such case by its own name and the kernel's.
struct CaseOnKernelName {
    template <typename Case>
    std::string operator()(const ::testing::TestParamInfo<std::tuple<Case, Kernel>>& info) const
    {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    }
};

// What scripts/launch's run leaves in its build folder: the two binaries, and the picture and
// the trace, old or new, nothing else.
const std::set<std::string> kLaunchFolder = {"quorvane", "quorvane-headless", "quorvane.png",
                                             "quorvane.trace"};

// The old picture and trace are replaced, the picture keeping its permissions.
TEST_F(Headless, WithoutADisplaySavesTheFirstFrameAndSaysSoOnStandardError)
{
    writeFile(build + "/quorvane.png", "an old picture", 0600);
    writeFile(build + "/quorvane.trace", "an old trace");
    launch({});

    const auto status = started->waitForExit(60s);
    ASSERT_TRUE(exitedWith(status, 0)) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(filesIn(build), kLaunchFolder);
    struct stat picture = {};
    ASSERT_EQ(stat((build + "/quorvane.png").c_str(), &picture), 0);
    EXPECT_EQ(picture.st_mode & 07777, 0600U);

    // Standard output is the program's own, and its trace went to the file: so nothing here,
    // and `scripts/run >/dev/null` still shows where the picture is.
    EXPECT_EQ(run->standardOutput(), "");
    const std::string said = run->standardError();
    EXPECT_NE(said.find("picture: " + build + "/quorvane.png\n"), std::string::npos) << said;
    const std::string trace = readFile(build + "/quorvane.trace");
    EXPECT_TRUE(onlyWholeTraceLines(trace));
    std::ostringstream count;
    count << "trace lines written meanwhile: " << trace.size() / kTraceLine.size() << " ";
    EXPECT_NE(said.find(count.str()), std::string::npos) << said;

    std::string error;
    const auto image = readPng(build + "/quorvane.png", error);
    ASSERT_TRUE(image) << error;
    const SavePictureOnFailure keep(*image, "saved");
    EXPECT_EQ(image->width, kWindowWidth);
    EXPECT_EQ(image->height, kWindowHeight);
    EXPECT_TRUE(holds(isFirstFrame(*image)));
}

// A program that cannot start: the script says so, fails, and leaves nothing running, and the
// picture and trace of an earlier run as they were.
struct FailedStart : NamedCase {
    std::vector<std::string> arguments;
    const char* glutSays;
};

class LaunchFailing : public Headless, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(LaunchFailing, FailsAndLeavesNothingRunning)
{
    writeFile(build + "/quorvane.png", "an old picture");
    writeFile(build + "/quorvane.trace", "an old trace");
    launch(GetParam().arguments);

    const auto status = started->waitForExit(60s);
    EXPECT_TRUE(exitedWith(status, 1)) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_NE(run->standardError().find(GetParam().glutSays), std::string::npos)
        << run->standardError();
    EXPECT_EQ(readFile(build + "/quorvane.png"), "an old picture");
    EXPECT_EQ(readFile(build + "/quorvane.trace"), "an old trace");
    EXPECT_EQ(filesIn(build), kLaunchFolder);
}

const FailedStart kFailedStarts[] = {
    // Headless: the private server is started, the program fails on it, both are stopped.
    {{"OnThePrivateServer"}, {"-geometry"}, "-geometry parameter must be followed"},
    // -display names a display, so no private server is started for it.
    {{"OnADisplayThatIsNotThere"}, {"-display", "nowhere:7"}, "failed to open display"},
};

INSTANTIATE_TEST_SUITE_P(FailedStarts, LaunchFailing, ::testing::ValuesIn(kFailedStarts),
                         CaseName());

TEST_F(Headless, WithADisplayRunsTheProgramThereAndStartsNoServer)
{
    const PrivateXServer server;
    spared = {server.pid()};
    const XConnection x(server.displayName());
    launch({}, server.displayName());

    EXPECT_TRUE(waitForWindow(x.get(), kStuckAfter)) << run->standardError();
    EXPECT_EQ(descendants(), std::vector<std::string>{"quorvane"});
    EXPECT_FALSE(exists(build + "/quorvane.png"));
    started->stop();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// A program that never shows a window keeps the runner waiting for its first frame, with its
// X connection open, as long as the test likes.
class Waiting : public Headless {
protected:
    void SetUp() override
    {
        Headless::SetUp();
        ASSERT_EQ(unlink((build + "/quorvane").c_str()), 0);
        ASSERT_EQ(symlink("/bin/sleep", (build + "/quorvane").c_str()), 0);
    }
    void waitUntilWaiting()
    {
        ASSERT_TRUE(waitForDescendants("quorvane", 10s)) << run->standardError();
    }
};

// Each of the signals that end a command from a terminal stops everything first, then ends the
// runner as it would have ended it (a shell then says 128 plus the signal's number), whether it
// is sent to the runner alone or, as a terminal sends it, to the runner's whole process group;
// the old picture and trace stay, and no temporary file.
// With the X server in that group too, it died first about half the time and Xlib ended the
// runner with status 1: so the runs are many.
class Stopped : public Waiting, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(Stopped, StopsEverythingAndDiesByTheSignal)
{
    constexpr int kRuns = 12;
    for (int runs = 0; runs < kRuns && !HasFailure(); ++runs) {
        const bool toTheGroup = runs % 2 == 1;
        SCOPED_TRACE(std::string("run ") + std::to_string(runs) +
                     (toTheGroup ? ", to the group" : ", to the runner alone"));
        writeFile(build + "/quorvane.png", "an old picture");
        writeFile(build + "/quorvane.trace", "an old trace");
        launch({"60"});
        ASSERT_NO_FATAL_FAILURE(waitUntilWaiting());

        kill(toTheGroup ? -started->pid() : started->pid(), GetParam().number);

        EXPECT_TRUE(diedBy(started->waitForExit(10s), GetParam().number)) << run->standardError();
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        EXPECT_EQ(readFile(build + "/quorvane.png"), "an old picture");
        EXPECT_EQ(readFile(build + "/quorvane.trace"), "an old trace");
        EXPECT_EQ(filesIn(build), kLaunchFolder);
    }
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, Stopped, ::testing::ValuesIn(kEndingSignals), CaseName());

// The X server killed while the runner waits for the frame: the runner says so and ends with 1
// through its own cleanup, not Xlib's exit(), which left the temporary files behind.
TEST_F(Waiting, TheServerKilledLeavesNoTemporaryFiles)
{
    writeFile(build + "/quorvane.png", "an old picture");
    writeFile(build + "/quorvane.trace", "an old trace");
    launch({"60"});
    ASSERT_NO_FATAL_FAILURE(waitUntilWaiting());
    pid_t server = 0;
    for (const pid_t pid : descendantsOf(getpid())) {
        server = commandName(pid) == "Xvfb" ? pid : server;
    }
    ASSERT_NE(server, 0);

    kill(server, SIGKILL);

    EXPECT_TRUE(exitedWith(started->waitForExit(kStuckAfter), 1)) << run->standardError();
    EXPECT_NE(run->standardError().find("went away before the first frame"), std::string::npos)
        << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(readFile(build + "/quorvane.png"), "an old picture");
    EXPECT_EQ(readFile(build + "/quorvane.trace"), "an old trace");
    EXPECT_EQ(filesIn(build), kLaunchFolder);
}

// Ctrl-C typed into the terminal the runner was started from: the terminal signals its
// foreground process group, which the runner leads as a shell would have made it.
TEST_F(Waiting, CtrlCInItsTerminalEndsItByTheSignal)
{
    constexpr int kRuns = 12;
    for (int runs = 0; runs < kRuns && !HasFailure(); ++runs) {
        SCOPED_TRACE("run " + std::to_string(runs));
        Pseudoterminal terminal;
        // setsid --ctty makes the terminal the controlling one of a new session, whose process
        // group is then the terminal's foreground group; it runs the script in its own place.
        ProgramLaunch through;
        const std::string script = QUORVANE_SOURCE_DIR "/scripts/launch";
        through.command = {"setsid", "--ctty", script, build, "60"};
        through.in = through.out = through.err = Descriptor::from(terminal.slave());
        start(through);
        terminal.closeSlave();
        ASSERT_NO_FATAL_FAILURE(waitUntilWaiting());

        ASSERT_TRUE(terminal.type("\x03"));

        const auto status = started->waitForExit(10s);
        EXPECT_TRUE(diedBy(status, SIGINT)) << "the terminal shows:\n"
                                            << terminal.read(SIZE_MAX, 100ms);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
}

// Bad command lines: refused with a message and status 2, before anything is started or
// touched. The runner runs in the test's build directory, and paths starting with '@' are in
// it. It holds an empty folder "folder" and a link "folder link" to it, a file "kept" holding
// "keep" and a link "link" to it, a FIFO "fifo", an executable script "program", and copies of
// the two binaries (not links, so that a fault that writes over one harms only the copy). Run
// as root, it holds besides what only root may make: device nodes of the test's own, "null"
// and "tty" with /dev/null's and /dev/tty's numbers (so that a fault that replaces one harms
// no device of the machine's), and a world-writable sticky folder "sticky", as /tmp is, in
// which the user nobody owns a link "shot.png" to "kept" and a link "into" to "folder"; and
// "via", a link of root's to "sticky/shot.png".
struct BadArguments : NamedCase {
    std::vector<std::string> arguments;
    const char* message;
};

class Refused : public Headless, public ::testing::WithParamInterface<BadArguments> {
protected:
    void SetUp() override
    {
        Headless::SetUp();
        for (const char* binary : {"/quorvane", "/quorvane-headless"}) {
            const std::string copy = build + binary;
            const std::string original = std::filesystem::read_symlink(copy);
            ASSERT_EQ(unlink(copy.c_str()), 0);
            ASSERT_TRUE(std::filesystem::copy_file(original, copy));
        }
        ASSERT_EQ(mkdir((build + "/folder").c_str(), 0755), 0);
        ASSERT_EQ(symlink("folder", (build + "/folder link").c_str()), 0);
        writeFile(build + "/kept", "keep");
        ASSERT_EQ(symlink((build + "/kept").c_str(), (build + "/link").c_str()), 0);
        ASSERT_EQ(mkfifo((build + "/fifo").c_str(), 0644), 0);
        writeFile(build + "/program", kProgram, 0755);
        if (asRoot) {
            ASSERT_NO_FATAL_FAILURE(makeWhatOnlyRootMay());
        }
        before = filesIn(build);
        programSize = std::filesystem::file_size(build + "/quorvane");
    }
    // The device nodes go once the test has seen them still there, and so does the sticky
    // folder: nothing that only root may make is left.
    void TearDown() override
    {
        for (const auto& [node, numbers] : kNodes) {
            if (isDeviceNode(build + "/" + node, numbers)) {
                unlink((build + "/" + node).c_str());
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(build + "/sticky", ignored);
        Headless::TearDown();
    }

    void makeWhatOnlyRootMay()
    {
        for (const auto& [node, numbers] : kNodes) {
            ASSERT_TRUE(makeDeviceNode(build + "/" + node, numbers)) << std::strerror(errno);
        }
        const std::string sticky = build + "/sticky";
        ASSERT_EQ(mkdir(sticky.c_str(), 0755), 0);
        ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
        ASSERT_EQ(symlink((build + "/kept").c_str(), (sticky + "/shot.png").c_str()), 0);
        ASSERT_EQ(symlink((build + "/folder").c_str(), (sticky + "/into").c_str()), 0);
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr) << "no user nobody";
        for (const char* link : {"/shot.png", "/into"}) {
            ASSERT_EQ(lchown((sticky + link).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(symlink("sticky/shot.png", (build + "/via").c_str()), 0);
    }

    static constexpr const char* kProgram = "#!/bin/sh\nexit 0\n";
    static constexpr std::pair<const char*, DeviceNumbers> kNodes[] = {{"null", kNullDevice},
                                                                       {"tty", kTtyDevice}};
    const bool asRoot = geteuid() == 0;
    std::set<std::string> before;
    std::uintmax_t programSize = 0;
};

TEST_P(Refused, SaysWhyAndTouchesNothing)
{
    std::vector<std::string> arguments = {"--picture", build + "/picture.png", "--trace",
                                          build + "/trace"};
    bool onlyRoots = false;  // names what only root makes
    for (const std::string& argument : GetParam().arguments) {
        const bool inBuild = !argument.empty() && argument[0] == '@';
        arguments.push_back(inBuild ? build + "/" + argument.substr(1) : argument);
        for (const char* rootMade : {"@null", "@tty", "@sticky/", "@via"}) {
            onlyRoots = onlyRoots || argument.rfind(rootMade, 0) == 0;
        }
    }
    if (onlyRoots && !asRoot) {
        GTEST_SKIP() << "only root makes device nodes, and links of another user's";
    }
    start({"env", "--chdir", build, build + "/quorvane-headless"}, arguments);

    EXPECT_TRUE(exitedWith(started->waitForExit(10s), 2));
    EXPECT_NE(run->standardError().find(GetParam().message), std::string::npos)
        << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(readFile(build + "/kept"), "keep");
    EXPECT_EQ(readFile(build + "/program"), kProgram);
    EXPECT_EQ(std::filesystem::file_size(build + "/quorvane"), programSize);
    EXPECT_EQ(filesIn(build), before) << "a file was made or removed";
    if (asRoot) {
        for (const auto& [node, numbers] : kNodes) {
            EXPECT_TRUE(isDeviceNode(build + "/" + node, numbers)) << node << " is no device now";
        }
        EXPECT_EQ(filesIn(build + "/sticky"), (std::set<std::string>{"shot.png", "into"}));
    }
    EXPECT_EQ(rmdir((build + "/folder").c_str()), 0) << "the folder is gone or not empty";
}

const BadArguments kBadArguments[] = {
    {{"PictureIsAFolder"}, {"--picture", "@folder"}, "folder is there and is not a file"},
    {{"PictureIsADevice"}, {"--picture", "@null"}, "is there and is not a file"},
    {{"PictureEmpty"}, {"--picture", ""}, "--picture takes the path of a file, not an empty one"},
    {{"PictureInNoFolder"}, {"--picture", "@nowhere/picture.png"}, "no folder"},
    {{"TraceIsAFolder"}, {"--trace", "@folder"}, "is there and is not a file but a folder"},
    // A trace that cannot be read back once written: its lines could not be counted.
    {{"TraceIsAFifo"}, {"--trace", "@fifo"}, "is not a file but a pipe or FIFO"},
    {{"TraceIsATerminal"}, {"--trace", "@tty"}, "is not a file but a device"},
    {{"TraceEmpty"}, {"--trace", ""}, "--trace takes the path of a file, not an empty one"},
    {{"TraceInNoFolder"}, {"--trace", "@nowhere/trace"}, "no folder"},
    // The command, as given or by default, is never written over; other executables only when
    // asked.
    {{"PictureIsTheCommand"}, {"--picture", "@program", "--", "@program"}, "is the command to run"},
    {{"TraceIsTheCommand"}, {"--trace", "@program", "--", "@program"}, "is the command to run"},
    {{"TraceIsTheDefaultCommand"}, {"--trace", "@quorvane"}, "is the command to run"},
    {{"PictureIsTheDefaultCommand"},
     {"--picture", "@quorvane", "--replace-executables"},
     "is the command to run"},
    {{"PictureIsAnExecutable"}, {"--picture", "@program"}, "replaced only with --replace-exec"},
    {{"TraceIsAnExecutable"}, {"--trace", "@program"}, "replaced only with --replace-exec"},
    {{"SameFileTwice"}, {"--picture", "@kept", "--trace", "@kept"}, "name the same file"},
    {{"SameFileSpelledTwoWays"},
     {"--picture", "@kept", "--trace", "@folder/../kept"},
     "name the same file"},
    {{"SameFileThroughALink"}, {"--picture", "@link", "--trace", "@kept"}, "name the same file"},
    {{"SameNewFileTwice"}, {"--picture", "@new", "--trace", "@./new"}, "name the same file"},
    // A file that is not there yet, named relatively: by its folder and its name.
    {{"SameNewFileRelatively"}, {"--picture", "z.png", "--trace", "./z.png"}, "name the same file"},
    {{"SameNewFileRelativelyAndNot"},
     {"--picture", "z.png", "--trace", "@z.png"},
     "name the same file"},
    {{"SameNewFileThroughALinkedFolder"},
     {"--picture", "folder/z.png", "--trace", "@folder link/z.png"},
     "name the same file"},
    {{"SameNewFileBackOutOfALinkedFolder"},
     {"--picture", "z.png", "--trace", "folder link/../z.png"},
     "name the same file"},
    // A link another user may point anywhere, as the kernel's protected_symlinks sees it.
    {{"PictureThroughAnotherUsersLinkInAStickyFolder"},
     {"--picture", "@sticky/shot.png"},
     "is a symbolic link of another user's (user ID "},
    {{"TraceThroughAnotherUsersLinkInAStickyFolder"},
     {"--trace", "@sticky/shot.png"},
     "is a symbolic link of another user's"},
    {{"PictureInAFolderReachedThroughAnotherUsersLink"},
     {"--picture", "@sticky/into/new.png"},
     "sticky/into is a symbolic link of another user's"},
    {{"PictureThroughALinkToAnotherUsersLink"},
     {"--picture", "@via"},
     "sticky/shot.png is a symbolic link of another user's"},
    {{"TimeoutInfinite"}, {"--timeout", "inf"}, "not inf"},
    {{"TimeoutHuge"}, {"--timeout", "1e10"}, "not 1e10"},
    {{"TimeoutOverAnHour"}, {"--timeout", "3601"}, "at most 3600"},
    {{"TimeoutNegative"}, {"--timeout", "-1"}, "not -1"},
    {{"TimeoutZero"}, {"--timeout", "0"}, "above 0"},
    {{"TimeoutNotANumber"}, {"--timeout", "nan"}, "not nan"},
    {{"TimeoutGarbage"}, {"--timeout", "5s"}, "not 5s"},
    {{"TimeoutEmpty"}, {"--timeout", ""}, "--timeout takes"},
    {{"TimeoutMissing"}, {"--timeout"}, "missing value: --timeout"},
    {{"UnknownOption"}, {"--pictures", "@x.png"}, "unknown option"},
    {{"PictureEmptyAfterAnEqualsSign"}, {"--picture="}, "--picture takes the path of a file"},
    // The command comes after "--": a word before it is no option, and nothing is run.
    {{"CommandWithoutTheDashes"}, {"sh", "-c", "exit 0"}, "unknown option or missing value: sh"},
};

INSTANTIATE_TEST_SUITE_P(BadCommandLines, Refused, ::testing::ValuesIn(kBadArguments), CaseName());

// An executable file is replaced when asked, and keeps its permissions, as a file written over
// in place would.
TEST_F(Headless, ReplacesAnExecutableFileWhenAsked)
{
    writeFile(build + "/tool", "#!/bin/sh\n", 0755);
    start({build + "/quorvane-headless", "--picture", build + "/tool", "--trace", build + "/trace",
           "--replace-executables"},
          {});

    ASSERT_TRUE(exitedWith(started->waitForExit(60s), 0)) << run->standardError();
    std::string error;
    const auto image = readPng(build + "/tool", error);
    ASSERT_TRUE(image) << error;
    EXPECT_TRUE(holds(isFirstFrame(*image)));
    EXPECT_EQ(access((build + "/tool").c_str(), X_OK), 0);
}

// A link in a folder is followed, and the file it points to replaced, where the kernel's
// protected_symlinks rule follows it too: a link of the runner's own, or of the folder's
// owner, or in a folder that is not sticky. Only root makes links of another user's.
struct FollowedLink : NamedCase {
    mode_t folderMode;
    bool folderOfAnother;  // owned by nobody, not the runner
    bool linkOfAnother;
};

class FollowsALink : public Headless, public ::testing::WithParamInterface<FollowedLink> {};

TEST_P(FollowsALink, AsTheKernelWould)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root makes folders and links of another user's";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr) << "no user nobody";
    const std::string folder = build + "/shared";
    const std::string link = folder + "/shot.png";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), GetParam().folderMode), 0);
    writeFile(build + "/picture.png", "an old picture");
    ASSERT_EQ(symlink((build + "/picture.png").c_str(), link.c_str()), 0);
    if (GetParam().folderOfAnother) {
        ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    if (GetParam().linkOfAnother) {
        ASSERT_EQ(lchown(link.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    start({build + "/quorvane-headless", "--picture", link, "--trace", build + "/trace"}, {});

    ASSERT_TRUE(exitedWith(started->waitForExit(60s), 0)) << run->standardError();
    std::string error;
    const auto image = readPng(build + "/picture.png", error);
    ASSERT_TRUE(image) << error;
    const SavePictureOnFailure keep(*image, "saved");
    EXPECT_TRUE(holds(isFirstFrame(*image)));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    std::filesystem::remove_all(folder);
}

const FollowedLink kFollowedLinks[] = {
    {{"OwnLinkInAStickyFolder"}, 01777, false, false},
    {{"TheFolderOwnersLinkInItsStickyFolder"}, 01777, true, true},
    {{"AnotherUsersLinkInAFolderNotSticky"}, 0777, false, true},
};

INSTANTIATE_TEST_SUITE_P(FollowedLinks, FollowsALink, ::testing::ValuesIn(kFollowedLinks),
                         CaseName());

// A trace of a gigabyte, most of it a hole in the file (so that it takes neither the disk nor
// the time to write it): the runner counts its lines a block at a time, and neither it nor
// anything it ran grows near the trace's size. Read whole, as once, it took twice the size.
TEST_F(Headless, CountsALargeTraceInLittleMemory)
{
    constexpr long long kTraceBytes = 1LL << 30;
    start({build + "/quorvane-headless", "--picture", build + "/picture.png", "--trace",
           build + "/trace", "--", "sh", "-c",
           "truncate -s " + std::to_string(kTraceBytes) + " /dev/stdout && exec \"$0\"",
           build + "/quorvane"},
          {});

    ASSERT_TRUE(exitedWith(started->waitForExit(60s), 0)) << run->standardError();
    EXPECT_EQ(std::filesystem::file_size(build + "/trace"), kTraceBytes);
    // The program wrote its lines from the start; the rest is the hole's zeros.
    std::ifstream trace(build + "/trace", std::ios::binary);
    std::string lines;
    std::getline(trace, lines, '\0');
    EXPECT_TRUE(onlyWholeTraceLines(lines));
    const std::string count =
        "trace lines written meanwhile: " + std::to_string(lines.size() / kTraceLine.size()) + " ";
    EXPECT_NE(run->standardError().find(count), std::string::npos) << run->standardError();
    // The largest resident size of the runner and of each process it ran, all of them waited
    // for (ru_maxrss, in KiB).
    rusage children{};
    ASSERT_EQ(getrusage(RUSAGE_CHILDREN, &children), 0);
    EXPECT_LT(children.ru_maxrss, kTraceBytes / 4 / 1024);
}

// A signal that comes while the runner counts a trace of a terabyte (a hole but for its first
// lines, which would take minutes to read through) ends it at once, by the signal, and leaves
// the old files as they were.
TEST_F(Headless, ASignalWhileItCountsTheTraceEndsItAtOnce)
{
    writeFile(build + "/trace", "an old trace");
    start({build + "/quorvane-headless", "--picture", build + "/picture.png", "--trace",
           build + "/trace", "--", "sh", "-c", "truncate -s 1T /dev/stdout && exec \"$0\"",
           build + "/quorvane"},
          {});
    // Counting has begun once the runner has read 256 MiB: nothing else it reads is as large.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto read = procField(started->pid(), "io", "rchar");
            return read && std::stoll(*read) > (1LL << 28);
        },
        30s))
        << run->standardError();

    started->signal(SIGTERM);

    EXPECT_TRUE(diedBy(started->waitForExit(10s), SIGTERM)) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(readFile(build + "/trace"), "an old trace");
    EXPECT_EQ(filesIn(build), (std::set<std::string>{"quorvane", "quorvane-headless", "trace"}));
}

// Commands that return at once, leaving what they started running (as `gio launch` of the menu
// entry starts the program): the run waits on what they started, not on them.
struct ReturningAtOnce : NamedCase {
    const char* script;  // for sh -c, with the program as $0
    const char* timeout;
    int status;
    const char* says;
};

class ReturnsAtOnce : public OnEachKernel<ReturningAtOnce> {};

TEST_P(ReturnsAtOnce, TheRunWaitsOnWhatItStarted)
{
    start(runner(kernel(),
                 {"--picture", build + "/picture.png", "--trace", build + "/trace", "--timeout",
                  param().timeout, "--", "sh", "-c", param().script, build + "/quorvane"}),
          {});

    EXPECT_TRUE(exitedWith(started->waitForExit(60s), param().status)) << run->standardError();
    EXPECT_NE(run->standardError().find(param().says), std::string::npos) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

const ReturningAtOnce kReturningAtOnce[] = {
    {{"StartsTheProgram"}, "\"$0\" & exit 0", "60", 0, "picture: "},
    // Nothing it left draws a window: the run waits for one until its timeout.
    {{"LeavesAProcessWithoutAWindow"}, "sleep 60 & exit 0", "2", 1, "drew a frame within 2 s"},
};

INSTANTIATE_TEST_SUITE_P(Commands, ReturnsAtOnce, onEachKernel(kReturningAtOnce),
                         CaseOnKernelName());

// Commands that leave processes of their own behind when they themselves are stopped, each
// written to hide them from a runner that stops less than everything it started.
struct Hiding : NamedCase {
    const char* script;  // for sh -c
    long sleeps;         // how many sleep processes it starts
};

class Cleanup : public OnEachKernel<Hiding> {};

// The run gives up waiting for a window that never comes; then nothing of the command is left.
TEST_P(Cleanup, NothingOfTheCommandIsLeftAfterTheRun)
{
    start(runner(kernel(), {"--picture", build + "/picture.png", "--trace", build + "/trace",
                            "--timeout", "3", "--", "sh", "-c", param().script}),
          {});
    // All of the command is there before the runner gives up on it.
    ASSERT_TRUE(waitForDescendants("sleep", 3s, param().sleeps)) << run->standardError();

    EXPECT_TRUE(exitedWith(started->waitForExit(30s), 1)) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(run->standardError().find("no PID namespace here") != std::string::npos,
              kernel().refusesNamespaces)
        << run->standardError();
}

const Hiding kHidings[] = {
    {{"PlainCommand"}, "exec sleep 60", 1},
    {{"IgnoresTermWithAChild"}, "trap '' TERM; sleep 60 & exec sleep 60", 2},
    {{"ChildInASessionOfItsOwn"}, "setsid sleep 60 & exec sleep 60", 2},
    {{"OrphanInASessionOfItsOwn"}, "(trap '' TERM; setsid sleep 60 &); exec sleep 60", 2},
    // A grandchild that ignores SIGTERM forks twice into a session of its own, its parent gone.
    {{"DoubleForkedOrphansIgnoringTerm"},
     "(trap '' TERM; setsid sh -c 'sleep 60 & exec sleep 60' &); exec sleep 60",
     3},
};

INSTANTIATE_TEST_SUITE_P(Hidings, Cleanup, onEachKernel(kHidings), CaseOnKernelName());

// The runner killed while it waits, with no chance to clean up: the kernel closes what the
// command's init waits on, and the init ends what the command started, with SIGTERM and after
// its grace SIGKILL, and the kernel sends the X server SIGTERM. Soon nothing is left, however it
// hid.
class Killed : public Cleanup {};

TEST_P(Killed, NothingIsLeftOnceTheRunnerIsKilled)
{
    start(runner(kernel(), {"--timeout", "60", "--picture", build + "/picture.png", "--trace",
                            build + "/trace", "--", "sh", "-c", param().script}),
          {});
    ASSERT_TRUE(waitForDescendants("sleep", 10s, param().sleeps)) << run->standardError();
    ASSERT_TRUE(waitForDescendants("Xvfb", 0ms));

    started->signal(SIGKILL);

    EXPECT_TRUE(goneOnceKilled());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Hidings, Killed, onEachKernel(kHidings), CaseOnKernelName());

// What the runner's init does to the command, on both kinds of kernel.
class Init : public Headless, public ::testing::WithParamInterface<Kernel> {};

// A command that traps SIGTERM and takes a moment to end is told to stop with SIGTERM first and
// given its grace: it writes its marks before SIGKILL could come.
TEST_P(Init, TheCommandGetsSigtermAndItsGraceFirst)
{
    const std::string marks = build + "/marks";
    const std::string script = "trap 'echo TERM >\"$0\"; sleep 0.2; echo graced >>\"$0\"; exit 0'"
                               " TERM; sleep 60 & wait";
    start(runner(GetParam(), {"--timeout", "1", "--picture", build + "/picture.png", "--trace",
                              build + "/trace", "--", "sh", "-c", script, marks}),
          {});

    EXPECT_TRUE(exitedWith(started->waitForExit(kStuckAfter), 1)) << run->standardError();
    EXPECT_EQ(readFile(marks), "TERM\ngraced\n");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// The init killed (by its PID, by the OOM killer) while the command runs and the runner's timeout
// is long: the runner sees at once that its socket has closed, says so and ends.
TEST_P(Init, ItsDeathIsNoticedAtOnce)
{
    start(runner(GetParam(), {"--timeout", "3600", "--picture", build + "/picture.png", "--trace",
                              build + "/trace", "--", "sleep", "60"}),
          {});
    ASSERT_TRUE(waitForDescendants("sleep", 10s)) << run->standardError();
    // The command's parent, as /proc shows it here, is the init.
    pid_t command = 0;
    pid_t init = 0;
    for (const pid_t pid : descendantsOf(getpid())) {
        if (commandName(pid) == "sleep") {
            command = pid;
            init = std::stoi(procField(pid, "status", "PPid").value_or("0"));
        }
    }
    ASSERT_GT(init, 0);

    kill(init, SIGKILL);

    EXPECT_TRUE(exitedWith(started->waitForExit(kStuckAfter), 1)) << run->standardError();
    EXPECT_NE(run->standardError().find("the init that held " + std::to_string(command) +
                                        " was killed before the first frame"),
              std::string::npos)
        << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kernels, Init, ::testing::ValuesIn(kKernels), CaseName());

// The runner stopped (SIGSTOP; Ctrl-Z's SIGTSTP alike) while the command runs: all the command
// started is stopped with it, so that nothing runs on that the runner's timeout cannot end, and
// continued with it; killed while stopped, it still leaves nothing.
class StoppedRunner : public Headless, public ::testing::WithParamInterface<Kernel> {
protected:
    // Whether every sleep process the command started is stopped (`stopped`), or none is.
    static bool sleepsAre(bool stopped)
    {
        return waitUntil(
            [&] {
                long count = 0;
                for (const pid_t pid : descendantsOf(getpid())) {
                    if (commandName(pid) == "sleep" && (processState(pid) == 'T') != stopped) {
                        return false;
                    }
                    count += commandName(pid) == "sleep" ? 1 : 0;
                }
                return count == 2;
            },
            kStuckAfter);
    }
};

TEST_P(StoppedRunner, StopsAndContinuesTheCommandWithIt)
{
    start(runner(GetParam(), {"--timeout", "60", "--picture", build + "/picture.png", "--trace",
                              build + "/trace", "--", "sh", "-c", "sleep 60 & exec sleep 60"}),
          {});
    ASSERT_TRUE(waitForDescendants("sleep", 10s, 2)) << run->standardError();

    for (const bool stopping : {true, false, true}) {
        SCOPED_TRACE(stopping ? "stopped" : "continued");
        started->signal(stopping ? SIGSTOP : SIGCONT);
        EXPECT_TRUE(sleepsAre(stopping));
    }
    started->signal(SIGKILL);

    EXPECT_TRUE(goneOnceKilled());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kernels, StoppedRunner, ::testing::ValuesIn(kKernels), CaseName());

// A plain user's run, as the user "nobody" where the test runs as root: the PID namespace is
// made within a user namespace of the user's own, in which the user's IDs stand for themselves
// (which a user may map only once setgroups() is refused there). The command says where it runs
// before it starts the program: its user ID, and PID and user namespaces that are not the test's.
TEST_F(Headless, AsAPlainUserRunsInNamespacesOfItsOwn)
{
    std::vector<std::string> asUser;
    uid_t user = getuid();
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (nobody == nullptr) {
            GTEST_SKIP() << "no user \"nobody\" to run the runner as";
        }
        user = nobody->pw_uid;
        asUser = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                  "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                  // a change of user clears the signal for a parent's death
                  "--pdeathsig", "TERM"};
        const std::string scratch = std::filesystem::path(build).parent_path();
        for (const std::string& folder : {scratch, build}) {
            ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << folder;
        }
        // From within the build folder, which the runner writes in: an exec alone can get
        // through a folder that nobody may search, on some kernels, where a stat cannot.
        ProgramLaunch help;
        help.command = asUser;
        help.command.insert(help.command.end(),
                            {"sh", "-c", "cd \"$0\" && exec ./quorvane-headless --help", build});
        if (const Finished asked = runToEnd(help, kStuckAfter); !exitedWith(asked.status, 0)) {
            GTEST_SKIP() << "nobody cannot run the runner here: the build folder or the checkout"
                            " is not readable by nobody ("
                         << asked.err << ")";
        }
    }
    const std::string where = build + "/where";
    const std::string script = "echo $(id -u) $(readlink /proc/self/ns/pid /proc/self/ns/user)"
                               " >\"$1\" && exec \"$0\"";
    std::vector<std::string> command = asUser;
    command.insert(command.end(),
                   {build + "/quorvane-headless", "--picture", build + "/picture.png", "--trace",
                    build + "/trace", "--", "sh", "-c", script, build + "/quorvane", where});
    start(command, {});

    ASSERT_TRUE(exitedWith(started->waitForExit(60s), 0)) << run->standardError();
    EXPECT_EQ(run->standardError().find("no PID namespace"), std::string::npos)
        << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    std::istringstream said(readFile(where));
    std::string id;
    std::string pidNamespace;
    std::string userNamespace;
    ASSERT_TRUE(said >> id >> pidNamespace >> userNamespace) << readFile(where);
    EXPECT_EQ(id, std::to_string(user));
    EXPECT_NE(pidNamespace, std::filesystem::read_symlink("/proc/self/ns/pid").string());
    EXPECT_NE(userNamespace, std::filesystem::read_symlink("/proc/self/ns/user").string());
    std::string error;
    const auto image = readPng(build + "/picture.png", error);
    ASSERT_TRUE(image) << error;
    const SavePictureOnFailure keep(*image, "saved");
    EXPECT_TRUE(holds(isFirstFrame(*image)));
}

// Where the system refuses the namespaces the runner needs, it runs the command under a
// subreaper of its own instead, says in one line what that cannot promise, and saves the frame.
TEST_F(Headless, WhereNamespacesAreRefusedRunsUnderASubreaperAndSaysSo)
{
    writeFile(build + "/quorvane.png", "an old picture");
    writeFile(build + "/quorvane.trace", "an old trace");
    start(runner(kRefusingNamespaces,
                 {"--picture", build + "/quorvane.png", "--trace", build + "/quorvane.trace"}),
          {});

    ASSERT_TRUE(exitedWith(started->waitForExit(60s), 0)) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_EQ(filesIn(build), kLaunchFolder);
    const std::string said = run->standardError();
    const std::string line = "quorvane-headless: no PID namespace here (Operation not permitted;"
                             " in a user namespace of its own: No space left on device): the"
                             " command runs under a subreaper of this tool's instead, which"
                             " stops all it starts however this tool ends, unless the subreaper"
                             " itself is killed (by its PID, or the OOM killer): then the command"
                             " gets SIGTERM and what it started runs on\n";
    // Its first line; then the program's own words, if any (Mesa's, say, where it finds no cache
    // folder for the user the namespace maps), and the picture's.
    EXPECT_EQ(said.rfind(line, 0), 0U) << said;
    EXPECT_NE(said.find("\npicture: "), std::string::npos) << said;
    std::string error;
    const auto image = readPng(build + "/quorvane.png", error);
    ASSERT_TRUE(image) << error;
    const SavePictureOnFailure keep(*image, "saved");
    EXPECT_TRUE(holds(isFirstFrame(*image)));
    EXPECT_TRUE(onlyWholeTraceLines(readFile(build + "/quorvane.trace")));
}

}  // namespace
