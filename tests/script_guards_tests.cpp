// What the scripts promise whatever happens around them: --help prints the usage and changes
// nothing; arguments a script does not take get the usage and status 2; an install ends at once
// on Ctrl-C and starts nothing more, and the next run finishes an install left interrupted;
// optional packages are skipped where the archive lacks them; scripts/test's checks end with
// it, even when it is killed; scripts/windows installs into an emptied folder.
//
// The machine's packages are never touched: apt-get, apt-cache, dpkg, dpkg-query and sudo are
// fixtures/fake_apt.sh, first on PATH, and each other command that would build or install
// is a stand-in that says it was called.

#include <gtest/gtest.h>

#include "checks.h"
#include "child_process.h"
#include "descriptors.h"
#include "files.h"
#include "processes.h"
#include "program_test.h"
#include "waiting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fixtures;
using namespace support;
using namespace std::chrono_literals;

namespace {

const std::string kSource = QUORVANE_SOURCE_DIR;

// A scratch folder with bin/, put first on PATH, and state/, the fake apt's state.
class StandIns {
public:
    StandIns() : root_(scratchDirectory())
    {
        mkdir((root_ + "/bin").c_str(), 0755);
        mkdir((root_ + "/state").c_str(), 0755);
        for (const char* name : {"apt-get", "apt-cache", "dpkg", "dpkg-query", "sudo"}) {
            link(kSource + "/tests/fixtures/fake_apt.sh", name);
        }
    }

    const std::string& root() const { return root_; }
    std::string state(const std::string& name) const { return root_ + "/state/" + name; }
    std::string calls() const { return readFile(state("calls")); }
    void touch(const std::string& name) const { writeFile(state(name), ""); }
    void write(const std::string& name, const std::string& text) const
    {
        writeFile(state(name), text);
    }
    void link(const std::string& target, const std::string& name) const
    {
        if (symlink(target.c_str(), (root_ + "/bin/" + name).c_str()) != 0) {
            throw std::runtime_error("symlink " + name + ": " + std::strerror(errno));
        }
    }
    // A command that only notes, among the fake apt's calls, that it was called, and fails.
    void recorder(const std::string& name) const
    {
        command(name, "echo \"$(basename \"$0\") $*\" >>\"$FAKE_APT_STATE/calls\"\nexit 1\n");
    }
    void command(const std::string& name, const std::string& body) const
    {
        writeFile(root_ + "/bin/" + name, "#!/bin/sh\n" + body, 0755);
    }

private:
    std::string root_;
};

// A script run with the stand-ins first on PATH and no display, in a process group of its own
// as a shell gives a command it runs from a terminal, its output kept in files.
class ScriptRun : public RunningProgram {
public:
    ScriptRun(const StandIns& standIns, const std::vector<std::string>& argv)
        : RunningProgram(launch(standIns, argv))
    {
    }

    std::string out() const { return standardOutput(); }
    std::string err() const { return standardError(); }

private:
    static ProgramLaunch launch(const StandIns& standIns, const std::vector<std::string>& argv)
    {
        ProgramLaunch launch;
        launch.command = argv;
        launch.environment = {{"PATH", standIns.root() + "/bin:" + std::getenv("PATH")},
                              {"FAKE_APT_STATE", standIns.root() + "/state"}};
        launch.newProcessGroup = true;
        return launch;
    }
};

// bash running ensure_packages with the arguments given, under the options every script sets,
// and then making the state file "after": what a script would go on to do once its packages
// are there.
std::vector<std::string> ensurePackages(const std::vector<std::string>& packages)
{
    std::vector<std::string> argv = {
        "bash", "-c",
        R"(set -euo pipefail; source "$0" && ensure_packages "$@" && touch "$FAKE_APT_STATE/after")",
        kSource + "/scripts/common.sh"};
    argv.insert(argv.end(), packages.begin(), packages.end());
    return argv;
}

// A signal while apt-get reads the package lists or installs, which apt-get catches and then
// ends with status 0: sent to the script's whole process group, as a terminal's Ctrl-C is, or
// to the script alone, as `kill` sends it.
struct Interruption : NamedCase {
    const char* step;  // "update" or "install"
    bool toTheGroup;
    int signal;
    int status;
};
const Interruption kInterruptions[] = {
    {{"CtrlCWhileReadingTheLists"}, "update", true, SIGINT, 130},
    {{"SigintToTheScriptWhileReadingTheLists"}, "update", false, SIGINT, 130},
    {{"CtrlCWhileInstalling"}, "install", true, SIGINT, 130},
    {{"SigtermToTheScriptWhileInstalling"}, "install", false, SIGTERM, 143},
    {{"HangUpWhileInstalling"}, "install", true, SIGHUP, 129},
};

class InstallInterrupted : public ::testing::TestWithParam<Interruption> {};

TEST_P(InstallInterrupted, EndsAtOnceWithItsStatusAndStartsNothingMore)
{
    const Interruption& interruption = GetParam();
    const StandIns standIns;
    standIns.write("offered", "alpha\nbeta\n");
    standIns.touch(std::string("hang-") + interruption.step);
    ScriptRun run(standIns, ensurePackages({"alpha", "beta"}));
    const std::string running = standIns.state(std::string(interruption.step) + "-running");
    ASSERT_TRUE(waitUntil([&] { return exists(running); }, 20s)) << run.err();

    const pid_t pid = run.process().pid();
    kill(interruption.toTheGroup ? -pid : pid, interruption.signal);
    const auto status = run.process().waitForExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after the signal: " << run.err();
    EXPECT_TRUE(exitedWith(status, interruption.status)) << run.err();
    EXPECT_FALSE(exists(standIns.state("after"))) << "the script went on:\n" << run.err();
    EXPECT_NE(run.err().find("interrupted"), std::string::npos) << run.err();
    if (std::string(interruption.step) == "update") {
        EXPECT_EQ(standIns.calls().find("install"), std::string::npos) << "it went on to install:\n"
                                                                       << standIns.calls();
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InstallInterrupted, ::testing::ValuesIn(kInterruptions),
                         CaseName());

TEST(InstallLeftInterrupted, TheNextRunFinishesItSayingSoAndInstalls)
{
    const StandIns standIns;
    standIns.write("offered", "alpha\nbeta\n");
    standIns.touch("hang-install");
    {
        ScriptRun first(standIns, ensurePackages({"alpha", "beta"}));
        ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("install-running")); }, 20s));
        kill(-first.process().pid(), SIGINT);
        ASSERT_TRUE(exitedWith(first.process().waitForExit(10s), 130)) << first.err();
    }
    ASSERT_TRUE(exists(standIns.state("broken"))) << "the stand-in left no interrupted install";
    unlink(standIns.state("hang-install").c_str());

    ScriptRun second(standIns, ensurePackages({"alpha", "beta"}));
    EXPECT_TRUE(exitedWith(second.process().waitForExit(20s), 0)) << second.err();
    const std::string said = second.err();
    EXPECT_NE(said.find("an earlier install was interrupted: finishing it"), std::string::npos)
        << said;
    EXPECT_EQ(said.find("installing 0"), std::string::npos) << said;
    EXPECT_NE(said.find("installing 2 packages"), std::string::npos) << said;
    const std::string calls = standIns.calls();
    const auto configured = calls.find("dpkg --configure -a");
    const auto fixed = calls.find("install -y -f");
    const auto installed = calls.rfind("install -y --no-install-recommends alpha beta");
    EXPECT_TRUE(configured != std::string::npos && fixed != std::string::npos &&
                installed != std::string::npos && configured < fixed && fixed < installed)
        << calls;
    EXPECT_TRUE(exists(standIns.state("after")));
}

// dpkg killed (SIGKILL, a power cut) with its journal unfinished: apt's simulation passes, and
// only the install itself says so.
TEST(InstallLeftInterrupted, ByAKilledDpkgIsFinishedOnceTheInstallSaysSo)
{
    const StandIns standIns;
    standIns.write("offered", "alpha\n");
    standIns.touch("journal");
    ScriptRun run(standIns, ensurePackages({"alpha"}));
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 0)) << run.err();
    EXPECT_EQ(occurrences(run.err(), "an earlier install was interrupted: finishing it"), 1U)
        << run.err();
    EXPECT_NE(standIns.calls().find("dpkg --configure -a"), std::string::npos) << standIns.calls();
    EXPECT_TRUE(exists(standIns.state("after"))) << run.err();
}

TEST(InstallThatCannotBeSimulated, FailsWithAptsWordsAndNeverSaysInstallingZero)
{
    const StandIns standIns;
    standIns.write("offered", "alpha\n");
    ScriptRun run(standIns, ensurePackages({"alpha", "no-such-package"}));
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 1)) << run.err();
    const std::string said = run.err();
    EXPECT_EQ(said.find("installing"), std::string::npos) << said;
    EXPECT_NE(said.find("Unable to locate package no-such-package"), std::string::npos) << said;
    EXPECT_NE(said.find("could not install"), std::string::npos) << said;
    EXPECT_EQ(standIns.calls().find("install -y"), std::string::npos) << standIns.calls();
}

TEST(OptionalPackages, AreInstalledWhereOfferedAndOtherwiseSkippedWithOneLine)
{
    const StandIns standIns;
    standIns.write("offered", "alpha\nextra\n");
    ScriptRun run(standIns, ensurePackages({"alpha", "?extra", "?elsewhere"}));
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 0)) << run.err();
    EXPECT_EQ(
        occurrences(run.err(), "skipping elsewhere: this system's package archive does not offer"),
        1U)
        << run.err();
    EXPECT_NE(standIns.calls().find("install -y --no-install-recommends alpha extra\n"),
              std::string::npos)
        << standIns.calls();
}

TEST(OptionalPackages, MissingOnlyWhereNotOfferedNeedNoListUpdate)
{
    const StandIns standIns;
    standIns.write("installed", "alpha\n");
    ScriptRun run(standIns, ensurePackages({"alpha", "?elsewhere"}));
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 0)) << run.err();
    EXPECT_EQ(occurrences(run.err(), "skipping elsewhere"), 1U) << run.err();
    EXPECT_EQ(standIns.calls().find("apt-get"), std::string::npos) << standIns.calls();
    EXPECT_TRUE(exists(standIns.state("after")));
}

// The commands a script could change something with, each a recorder.
void recordEveryChange(const StandIns& standIns)
{
    for (const char* name : {"cmake", "emcmake", "npm", "node", "wine", "wineserver", "wineboot",
                             "flock", "git", "clang-format", "shellcheck"}) {
        standIns.recorder(name);
    }
}

// A script's opening comment without its "# ", as handle_help prints it.
std::string usageOf(const std::string& script)
{
    std::ifstream file(script);
    std::string line;
    std::getline(file, line);  // #!
    std::ostringstream usage;
    while (std::getline(file, line) && !line.empty() && line[0] == '#') {
        line.erase(0, line.rfind("# ", 0) == 0 ? 2 : 1);
        usage << line << "\n";
    }
    return usage.str();
}

struct ScriptCase : NamedCase {
    const char* script;
    std::vector<std::string> arguments;
};
const ScriptCase kEveryScript[] = {
    {{"Test"}, "test", {"--help"}},          {{"Run"}, "run", {"--help"}},
    {{"Bench"}, "bench", {"--help"}},        {{"Screenshot"}, "screenshot", {"-h"}},
    {{"Launch"}, "launch", {"--help"}},      {{"Windows"}, "windows", {"--help"}},
    {{"Web"}, "web", {"--check", "--help"}}, {{"BuildByHand"}, "build-by-hand", {"--help"}},
};

class ScriptHelp : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptHelp, PrintsTheUsageAndChangesNothing)
{
    const StandIns standIns;
    recordEveryChange(standIns);
    std::vector<std::string> argv = {kSource + "/scripts/" + GetParam().script};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ScriptRun run(standIns, argv);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 0)) << run.err();
    const std::string usage = usageOf(argv[0]);
    ASSERT_FALSE(usage.empty());
    EXPECT_EQ(run.out().substr(0, usage.size()), usage);
    EXPECT_EQ(standIns.calls(), "") << "--help ran these";
}

INSTANTIATE_TEST_SUITE_P(EveryScript, ScriptHelp, ::testing::ValuesIn(kEveryScript), CaseName());

const ScriptCase kRefusedArguments[] = {
    {{"TestGivenAnArgument"}, "test", {"--asan"}},
    {{"ScreenshotGivenAnArgument"}, "screenshot", {"docs"}},
    {{"WindowsGivenAnArgument"}, "windows", {"--check"}},
    {{"WebGivenAnUnknownOption"}, "web", {"--chek"}},
    {{"WebGivenTwo"}, "web", {"--check", "more"}},
    {{"BuildByHandGivenAnArgument"}, "build-by-hand", {"minimal"}},
    {{"LaunchGivenNoBuildFolder"}, "launch", {}},
    {{"LaunchGivenAMissingBuildFolder"}, "launch", {"/nonexistent/build"}},
};

class ScriptArguments : public ::testing::TestWithParam<ScriptCase> {};

TEST_P(ScriptArguments, RefusedWithTheUsageAndStatusTwoChangingNothing)
{
    const StandIns standIns;
    recordEveryChange(standIns);
    std::vector<std::string> argv = {kSource + "/scripts/" + GetParam().script};
    argv.insert(argv.end(), GetParam().arguments.begin(), GetParam().arguments.end());
    ScriptRun run(standIns, argv);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 2)) << run.err();
    EXPECT_NE(run.err().find(usageOf(argv[0])), std::string::npos) << run.err();
    EXPECT_EQ(standIns.calls(), "") << "refused arguments, yet ran these";
}

INSTANTIATE_TEST_SUITE_P(Refused, ScriptArguments, ::testing::ValuesIn(kRefusedArguments),
                         CaseName());

// Whether a process is gone, or a zombie that only its new parent has yet to reap.
bool ended(pid_t pid)
{
    const auto state = procField(pid, "status", "State");
    return !state || state->find('Z') != std::string::npos;
}

// scripts/test ended while its checks run: killed outright, Ctrl-C to its group, or SIGTERM.
struct TestRunEnding : NamedCase {
    bool toTheGroup;
    int signal;
};
const TestRunEnding kTestRunEndings[] = {
    {{"Killed"}, false, SIGKILL},
    {{"CtrlC"}, true, SIGINT},
    {{"Terminated"}, false, SIGTERM},
};

class TestRunEnded : public ::testing::TestWithParam<TestRunEnding> {};

TEST_P(TestRunEnded, ItsChecksEndWithItAndTheCheckoutIsFreeAgain)
{
    // A checkout of scripts/test alone, whose build step is a stand-in that runs until stopped.
    const StandIns standIns;
    const std::string checkout = standIns.root() + "/checkout";
    mkdir(checkout.c_str(), 0755);
    mkdir((checkout + "/scripts").c_str(), 0755);
    for (const char* name : {"test", "common.sh"}) {
        writeFile(checkout + "/scripts/" + name, readFile(kSource + "/scripts/" + name), 0755);
    }
    standIns.touch("all-installed");
    for (const char* name : {"git", "clang-format", "shellcheck", "node"}) {
        standIns.command(name, "exit 0\n");
    }
    standIns.command("cmake", "echo $$ >\"$FAKE_APT_STATE/cmake.pid\"\nexec sleep 60\n");

    ScriptRun run(standIns, {checkout + "/scripts/test"});
    const std::string pidFile = standIns.state("cmake.pid");
    ASSERT_TRUE(waitUntil([&] { return !readFile(pidFile).empty(); }, 20s)) << run.err();
    const auto cmake = static_cast<pid_t>(std::strtol(readFile(pidFile).c_str(), nullptr, 10));

    const pid_t script = run.process().pid();
    kill(GetParam().toTheGroup ? -script : script, GetParam().signal);
    EXPECT_TRUE(run.process().waitForExit(10s)) << run.err();
    const bool cmakeEnded = waitUntil([&] { return ended(cmake); }, 10s);
    const FileDescriptor lock(
        open(testLockOf(checkout).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const bool free = waitUntil([&] { return flock(lock.get(), LOCK_EX | LOCK_NB) == 0; }, 10s);
    if (!cmakeEnded && commandName(cmake) == "sleep") {
        kill(cmake, SIGKILL);
    }
    EXPECT_TRUE(cmakeEnded) << "its cmake ran on after it ended:\n" << run.err();
    EXPECT_TRUE(free) << "its lock is still held after it ended";
}

INSTANTIATE_TEST_SUITE_P(Endings, TestRunEnded, ::testing::ValuesIn(kTestRunEndings), CaseName());

TEST(WindowsInstall, EmptiesTheInstallFolderSoNothingStaleStandsInForWhatIsInstalled)
{
    // build_windows as scripts/windows runs it, in a scratch checkout, with a cmake stand-in
    // that builds nothing and installs quorvane.exe alone.
    const StandIns standIns;
    standIns.command("cmake", "if [ \"$1\" = --install ]; then\n"
                              "    mkdir -p \"$4/bin\" && touch \"$4/bin/quorvane.exe\"\n"
                              "fi\n");
    const std::string bin = standIns.root() + "/build/windows/install/bin";
    mkdir((standIns.root() + "/build").c_str(), 0755);
    mkdir((standIns.root() + "/build/windows").c_str(), 0755);
    mkdir((standIns.root() + "/build/windows/install").c_str(), 0755);
    mkdir(bin.c_str(), 0755);
    writeFile(bin + "/libglut-stale.dll", "left by an earlier build");

    const std::string buildWindows = R"(source "$0/scripts/common.sh" && QUORVANE_ROOT=$1 &&
        source "$0/platforms/windows/check.sh" && build_windows)";
    ScriptRun run(standIns, {"bash", "-c", buildWindows, kSource, standIns.root()});
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 0)) << run.err();
    EXPECT_FALSE(exists(bin + "/libglut-stale.dll")) << "a stale DLL survived the install";
    EXPECT_TRUE(exists(bin + "/quorvane.exe")) << run.err();
}

}  // namespace
