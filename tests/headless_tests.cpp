// scripts/launch, which scripts/run ends in: on a machine without an X display it runs the
// program on a private Xvfb and saves its first frame; with a display it just runs it there.
// Each run gets a build directory of its own (links to the real binaries), so that parallel
// tests do not share the picture and trace files.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"

#include <fcntl.h>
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
        ChildOptions options;
        options.argv = {QUORVANE_SOURCE_DIR "/scripts/launch", build};
        options.argv.insert(options.argv.end(), arguments.begin(), arguments.end());
        options.environment = {{"DISPLAY", std::move(display)}};
        options.out = Descriptor::from(outFile.fd());
        options.err = Descriptor::from(errFile.fd());
        options.newSession = true;
        script = std::make_unique<ChildProcess>(options);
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

    // A file of ours for the script's output, closed with the fixture.
    class OutputFile {
    public:
        explicit OutputFile(std::string path)
            : path_(std::move(path)), fd_(open(path_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644))
        {
        }
        ~OutputFile() { close(fd_); }
        OutputFile(const OutputFile&) = delete;
        OutputFile& operator=(const OutputFile&) = delete;
        int fd() const { return fd_; }
        std::string text() const { return readFile(path_); }

    private:
        std::string path_;
        int fd_;
    };

    std::string build = scratchDirectory();
    OutputFile outFile{build + "/launch.out"};
    OutputFile errFile{build + "/launch.err"};
    std::unique_ptr<ChildProcess> script;
};

TEST_F(Launch, WithoutADisplaySavesTheFirstFrameAndStopsEverything)
{
    start({}, std::nullopt);

    const auto status = script->waitForExit(60s);
    ASSERT_TRUE(status) << "still running after a minute";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << errFile.text();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    const std::string out = outFile.text();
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
struct FailedStart {
    const char* name;
    std::vector<std::string> arguments;
    const char* glutSays;
};
std::ostream& operator<<(std::ostream& out, const FailedStart& c)
{
    return out << c.name;
}

class LaunchFailing : public Launch, public ::testing::WithParamInterface<FailedStart> {};

TEST_P(LaunchFailing, FailsAndLeavesNothingRunning)
{
    start(GetParam().arguments, std::nullopt);

    const auto status = script->waitForExit(60s);
    ASSERT_TRUE(status) << "still running after a minute";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << "status " << *status;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    EXPECT_NE(errFile.text().find(GetParam().glutSays), std::string::npos) << errFile.text();
    EXPECT_EQ(access((build + "/quorvane.png").c_str(), F_OK), -1) << "a picture was saved";
}

const FailedStart kFailedStarts[] = {
    // Headless: the private server is started, the program fails on it, both are stopped.
    {"OnThePrivateServer", {"-geometry"}, "-geometry parameter must be followed"},
    // -display names a display, so no private server is started for it.
    {"OnADisplayThatIsNotThere", {"-display", "nowhere:7"}, "failed to open display"},
};

INSTANTIATE_TEST_SUITE_P(FailedStarts, LaunchFailing, ::testing::ValuesIn(kFailedStarts),
                         CaseName());

TEST_F(Launch, WithADisplayRunsTheProgramThereAndStartsNoServer)
{
    PrivateXServer server;
    XConnection x(server.displayName());
    start({}, server.displayName());

    EXPECT_TRUE(waitForWindow(x.get(), 10s)) << errFile.text();
    std::vector<std::string> names;
    for (const pid_t pid : sessionMembers(script->pid())) {
        names.push_back(commandName(pid));
    }
    EXPECT_EQ(names, std::vector<std::string>{"quorvane"});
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
            std::vector<std::string> names;
            for (const pid_t pid : sessionMembers(script->pid())) {
                names.push_back(commandName(pid));
            }
            return std::find(names.begin(), names.end(), "quorvane") != names.end();
        },
        10s))
        << errFile.text();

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
