// scripts/test, started while another scripts/test is running in the same checkout: the second
// must wait for the first, and say so, rather than build over the test programs the first one
// is running.

#include <gtest/gtest.h>

#include "descriptors.h"
#include "proc_reads.h"
#include "program_test.h"
#include "waiting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

TEST(TwoTestRunsInOneCheckout, TheSecondSaysItWaitsForTheFirstAndWaits)
{
    // A running scripts/test holds a lock in the checkout, where scripts/common.sh says, wherever
    // these tests were built. Under scripts/test, that run holds it already; under a bare ctest,
    // this test makes its folder and takes the lock as a first run would.
    const std::string path = testLockOf(QUORVANE_SOURCE_DIR);
    ASSERT_FALSE(path.empty()) << "scripts/common.sh names no TEST_LOCK";
    std::error_code made;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), made);
    ASSERT_FALSE(made) << made.message();
    const FileDescriptor lock(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_GE(lock.get(), 0) << path << ": " << std::strerror(errno);
    const bool ours = flock(lock.get(), LOCK_EX | LOCK_NB) == 0;
    ASSERT_TRUE(ours || errno == EWOULDBLOCK) << std::strerror(errno);

    ProgramLaunch launch;
    launch.command = {QUORVANE_SOURCE_DIR "/scripts/test"};
    launch.newSession = true;
    RunningProgram second(launch);
    const bool said = waitUntil(
        [&] {
            return second.standardError().find(
                       "waiting for the scripts/test already running in this checkout") !=
                   std::string::npos;
        },
        30s);
    std::this_thread::sleep_for(500ms);
    const bool waiting = second.process().running();

    for (const pid_t pid : sessionMembers(second.process().pid())) {
        kill(pid, SIGKILL);
    }
    second.process().waitForExit(5s);
    EXPECT_TRUE(said) << second.standardError();
    EXPECT_TRUE(waiting) << "it did not wait: " << second.standardError();
}

}  // namespace
