// scripts/launch, which scripts/run ends in: on a machine without an X display it runs the
// program on a private Xvfb and saves its first frame; with a display it just runs it there.
// Each run gets a build directory of its own (links to the real binaries), so that parallel
// tests do not share the picture and trace files.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <sstream>

using namespace fixtures;
using namespace support;
using namespace std::chrono_literals;

namespace {

class Launch : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(symlink(QUORVANE_BINARY, (build + "/quorvane").c_str()), 0);
        ASSERT_EQ(symlink(QUORVANE_HEADLESS, (build + "/quorvane-headless").c_str()), 0);
    }

    // Starts scripts/launch in a session of its own; nothing leaves DISPLAY unset.
    void start(const std::vector<std::string>& arguments, std::optional<std::string> display)
    {
        ProgramLaunch launch;
        launch.command = {QUORVANE_SOURCE_DIR "/scripts/launch", build};
        launch.arguments = arguments;
        launch.display = std::move(display);
        launch.newSession = true;
        run = std::make_unique<RunningProgram>(launch);
        script = &run->process();
    }

    // The command names of what runs in the script's session now.
    std::vector<std::string> sessionCommands() const
    {
        std::vector<std::string> names;
        for (const pid_t pid : sessionMembers(script->pid())) {
            names.push_back(commandName(pid));
        }
        return names;
    }

    // What is still running in the script's session, by command name; then ends it, so that
    // the test leaves nothing behind even when the script did.
    std::vector<std::string> leftovers()
    {
        std::vector<std::string> names;
        for (const pid_t pid : sessionMembers(script->pid())) {
            names.push_back(commandName(pid) + " (" + std::to_string(pid) + ")");
            kill(pid, SIGKILL);
        }
        return names;
    }

    std::string build = scratchDirectory();
    std::unique_ptr<RunningProgram> run;
    ChildProcess* script = nullptr;
};

TEST_F(Launch, WithoutADisplaySavesTheFirstFrameAndStopsEverything)
{
    start({}, std::nullopt);

    const auto status = script->waitForExit(60s);
    ASSERT_TRUE(status) << "still running after a minute";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << run->standardError();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const std::string out = run->standardOutput();
    EXPECT_NE(out.find("picture: " + build + "/quorvane.png\n"), std::string::npos) << out;
    const std::string trace = readFile(build + "/quorvane.trace");
    std::ostringstream count;
    count << "trace lines written meanwhile: " << trace.size() / 22 << " ";
    EXPECT_NE(out.find(count.str()), std::string::npos) << out;

    std::string error;
    const auto image = readPng(build + "/quorvane.png", error);
    ASSERT_TRUE(image) << error;
    SavePictureOnFailure keep(*image, "saved");
    EXPECT_EQ(image->width, 640);
    EXPECT_EQ(image->height, 480);
    EXPECT_TRUE(holds(isFirstFrame(*image)));
}

// A program that cannot start: the script says so, fails, and leaves nothing running.
struct FailedStart : NamedCase {
    std::vector<std::string> arguments;
    const char* glutSays;
};

class LaunchFailing : public Launch, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(LaunchFailing, FailsAndLeavesNothingRunning)
{
    start(GetParam().arguments, std::nullopt);

    const auto status = script->waitForExit(60s);
    ASSERT_TRUE(status) << "still running after a minute";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_NE(run->standardError().find(GetParam().glutSays), std::string::npos)
        << run->standardError();
    EXPECT_EQ(access((build + "/quorvane.png").c_str(), F_OK), -1) << "a picture was saved";
}

const FailedStart kFailedStarts[] = {
    // Headless: the private server is started, the program fails on it, both are stopped.
    {{"OnThePrivateServer"}, {"-geometry"}, "-geometry parameter must be followed"},
    // -display names a display, so no private server is started for it.
    {{"OnADisplayThatIsNotThere"}, {"-display", "nowhere:7"}, "failed to open display"},
};

INSTANTIATE_TEST_SUITE_P(FailedStarts, LaunchFailing, ::testing::ValuesIn(kFailedStarts),
                         CaseName());

TEST_F(Launch, WithADisplayRunsTheProgramThereAndStartsNoServer)
{
    PrivateXServer server;
    XConnection x(server.displayName());
    start({}, server.displayName());

    EXPECT_TRUE(waitForWindow(x.get(), 10s)) << run->standardError();
    EXPECT_EQ(sessionCommands(), std::vector<std::string>{"quorvane"});
    EXPECT_EQ(access((build + "/quorvane.png").c_str(), F_OK), -1);
    script->stop();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

// Each of the signals that end a command from a terminal stops everything first, then ends the
// script as it would have ended it (a shell then says 128 plus the signal's number).
class LaunchStopped : public Launch, public ::testing::WithParamInterface<EndingSignal> {};

TEST_P(LaunchStopped, StopsEverythingAndDiesByTheSignal)
{
    // A program that never shows a window keeps the headless runner waiting for its first frame.
    ASSERT_EQ(unlink((build + "/quorvane").c_str()), 0);
    ASSERT_EQ(symlink("/bin/sleep", (build + "/quorvane").c_str()), 0);
    start({"60"}, std::nullopt);
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::vector<std::string> names = sessionCommands();
            return std::find(names.begin(), names.end(), "quorvane") != names.end();
        },
        10s))
        << run->standardError();

    script->signal(GetParam().number);

    const auto status = script->waitForExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after the signal";
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == GetParam().number)
        << "status " << *status;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(EndingSignals, LaunchStopped, ::testing::ValuesIn(kEndingSignals),
                         CaseName());

}  // namespace
