// What the scripts promise whatever happens around them: --help prints the usage and changes
// nothing; arguments a script does not take get the usage and status 2; an install ends at once
// on Ctrl-C and starts nothing more, and the next run finishes an install left interrupted;
// optional packages are skipped where the archive lacks them; scripts/test's checks end with
// it, even when it is killed; a second scripts/windows or scripts/web in one checkout waits for
// the first; Ctrl-C during scripts/web --check leaves no browser profile behind; scripts/run
// names the folder it may not write in; scripts/windows installs into an emptied folder;
// scripts/package --check, stopped while apt installs its package, finishes dpkg's work and
// purges it, saying so, and a second check waits for the first's lock or refuses with the
// script's own status; scripts/linux-board holds a board's first frame to the native one pixel
// for pixel and runs the board's tests under both of Mesa's software renderers, failing on
// either. Then common.sh's own promises, on which every script stands: how a
// script ends (its cleanups, the latest first, even when a second signal comes; the signals'
// statuses, the failed step's line and status), quiet steps, waiting and ending a child; and
// scripts/platforms, which runs platforms/list's checks.
//
// The machine's packages are never touched: apt-get, apt-cache, dpkg, dpkg-query and sudo are
// fixtures/fake_apt.sh, first on PATH, and each other command that would build or install
// is a stand-in that says it was called. Each script's temporary folder is the test's own.

#include <gtest/gtest.h>

#include "checks.h"
#include "child_process.h"
#include "descriptors.h"
#include "files.h"
#include "proc_reads.h"
#include "program_test.h"
#include "waiting.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

const std::string kSource = QUORVANE_SOURCE_DIR;

// A scratch folder with bin/, put first on PATH, state/, the fake apt's state, and tmp/, the
// scripts' temporary folder (TMPDIR).
class StandIns {
public:
    StandIns() : root_(scratchDirectory())
    {
        for (const char* folder : {"/bin", "/state", "/tmp"}) {
            mkdir((root_ + folder).c_str(), 0755);
        }
        for (const char* name : {"apt-get", "apt-cache", "dpkg", "dpkg-query", "sudo"}) {
            link(kSource + "/tests/fixtures/fake_apt.sh", name);
        }
    }

    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;
    // Whatever the scripts made in their temporary folder, they removed by the test's end.
    ~StandIns()
    {
        for (const std::string& left : filesIn(temporary())) {
            ADD_FAILURE() << "a script left " << left << " in its temporary folder";
        }
    }

    const std::string& root() const { return root_; }
    std::string temporary() const { return root_ + "/tmp"; }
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
                              {"FAKE_APT_STATE", standIns.root() + "/state"},
                              {"TMPDIR", standIns.temporary()}};
        launch.newProcessGroup = true;
        return launch;
    }
};

// A script's own last words: its last "quorvane: " line and what follows it, or nothing if it
// said nothing of its own.
std::string lastSaid(const std::string& err)
{
    const auto own = err.rfind("quorvane: ");
    return own == std::string::npos ? "" : err.substr(own);
}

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
    EXPECT_NE(said.find("installing 2 new packages:"), std::string::npos) << said;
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
    EXPECT_NE(run.err().find("installing 1 new package:"), std::string::npos) << run.err();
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

// scripts/package --check's own install of the package, as the script makes it
// (package-steps.sh): the purge that undoes it given to at_exit, the install of a .deb, then the
// state file "after".
std::vector<std::string> installThePackage()
{
    return {"bash", "-c",
            R"(set -euo pipefail; source "$0/common.sh"; source "$0/package-steps.sh"
               at_exit purge_what_we_installed
               install_package /nonexistent/quorvane_1.0.0_amd64.deb
               touch "$FAKE_APT_STATE/after")",
            kSource + "/scripts"};
}

// A signal to the check's whole process group while apt-get installs the package, which the
// stand-in leaves as dpkg would: half configured, or, stopped while it unpacked, wanting to be
// reinstalled before anything else (which apt-get will not purge). The signals: a terminal's
// Ctrl-C, the SIGTERM a CI runner sends a job's group, the terminal closing.
struct PackageInterruption : NamedCase {
    int signal;
    int status;
    bool whileUnpacking;
};
const PackageInterruption kPackageInterruptions[] = {
    {{"CtrlCWhileConfiguring"}, SIGINT, 130, false},
    {{"SigtermToTheGroupWhileConfiguring"}, SIGTERM, 143, false},
    {{"SigtermToTheGroupWhileUnpacking"}, SIGTERM, 143, true},
    {{"HangUpWhileUnpacking"}, SIGHUP, 129, true},
};

class PackageInstallStopped : public ::testing::TestWithParam<PackageInterruption> {};

TEST_P(PackageInstallStopped, FinishesDpkgsWorkPurgesThePackageAndSaysSoOnTheTerminal)
{
    const PackageInterruption& interruption = GetParam();
    const StandIns standIns;
    standIns.touch("hang-install");
    if (interruption.whileUnpacking) {
        standIns.touch("unpacking");
    }
    ScriptRun run(standIns, installThePackage());
    ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("install-running")); }, 20s))
        << run.err();

    kill(-run.process().pid(), interruption.signal);
    const auto status = run.process().waitForExit(10s);
    ASSERT_TRUE(status) << "still running 10 s after the signal: " << run.err();
    EXPECT_TRUE(exitedWith(status, interruption.status)) << run.err();
    EXPECT_FALSE(exists(standIns.state("after"))) << "the script went on:\n" << run.err();
    std::vector<std::string> said = {"purging the quorvane package this check installed",
                                     "purged it: "};
    // What it ran, in this order.
    std::vector<std::string> ran = {"dpkg --configure -a", "purge -y quorvane"};
    if (!interruption.whileUnpacking) {
        said.emplace_back("dpkg had been stopped half-way: dpkg --configure -a finished its work");
    } else {
        said.emplace_back("purging it with dpkg --purge --force-remove-reinstreq");
        ran.emplace_back("dpkg --purge --force-remove-reinstreq quorvane");
    }
    for (const std::string& words : said) {
        EXPECT_NE(run.err().find(words), std::string::npos) << "not said: " << words << "\n"
                                                            << run.err();
    }
    const std::string calls = standIns.calls();
    std::size_t at = 0;
    for (const std::string& call : ran) {
        at = calls.find(call, at);
        ASSERT_NE(at, std::string::npos) << "not run, or not in order: " << call << "\n" << calls;
    }
    EXPECT_FALSE(exists(standIns.state("reinstreq"))) << "left wanting to be reinstalled";
}

INSTANTIATE_TEST_SUITE_P(Signals, PackageInstallStopped, ::testing::ValuesIn(kPackageInterruptions),
                         CaseName());

// The lock a --check takes on the machine's package system (hold_machine_lock), here a scratch
// file held by the test as another check would hold it, with the time the second waits at most.
std::vector<std::string> holdTheLock(const std::string& lock, int seconds)
{
    return {"bash",
            "-c",
            R"(set -euo pipefail; source "$0/common.sh"; source "$0/package-steps.sh"
               hold_machine_lock "$1" "$2" "another scripts/package --check"
               touch "$FAKE_APT_STATE/after")",
            kSource + "/scripts",
            lock,
            std::to_string(seconds)};
}

// A descriptor of `path` holding its flock, as a first check's shell holds it.
class HeldLock {
public:
    explicit HeldLock(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0 || flock(fd_, LOCK_EX) != 0) {
            throw std::runtime_error("cannot lock " + path + ": " + std::strerror(errno));
        }
    }
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }
    void release()
    {
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

TEST(PackageCheckLock, TheSecondCheckSaysItWaitsAndGoesOnOnceTheFirstHasEnded)
{
    const StandIns standIns;
    const std::string lock = standIns.root() + "/lock";
    writeFile(lock, "");
    HeldLock first(lock);
    ScriptRun second(standIns, holdTheLock(lock, 60));
    ASSERT_TRUE(waitUntil(
        [&] { return second.err().find("waiting for it to end") != std::string::npos; }, 20s))
        << second.err();
    EXPECT_FALSE(exists(standIns.state("after"))) << "it went on while the first held the lock";
    first.release();
    EXPECT_TRUE(exitedWith(second.process().waitForExit(20s), 0)) << second.err();
    EXPECT_TRUE(exists(standIns.state("after"))) << second.err();
}

TEST(PackageCheckLock, HeldBeyondTheWaitIsRefusedWithTheScriptsOwnStatusAndLine)
{
    const StandIns standIns;
    const std::string lock = standIns.root() + "/lock";
    writeFile(lock, "");
    const HeldLock first(lock);
    ScriptRun second(standIns, holdTheLock(lock, 1));
    EXPECT_TRUE(exitedWith(second.process().waitForExit(20s), 1)) << second.err();
    EXPECT_NE(lastSaid(second.err()).find("did not end in 1 s: try again when it has"),
              std::string::npos)
        << second.err();
    EXPECT_FALSE(exists(standIns.state("after")));
}

// The commands a script could change something with, each a recorder.
void recordEveryChange(const StandIns& standIns)
{
    for (const char* name :
         {"cmake", "emcmake", "npm", "node", "wine", "wineserver", "wineboot", "flock", "git",
          "clang-format", "shellcheck", "dpkg-buildpackage", "autopkgtest", "lintian"}) {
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
    {{"Test"}, "test", {"--help"}},
    {{"Run"}, "run", {"--help"}},
    {{"Bench"}, "bench", {"--help"}},
    {{"Screenshot"}, "screenshot", {"-h"}},
    {{"HowItWorks"}, "how-it-works", {"--help"}},
    {{"Launch"}, "launch", {"--help"}},
    {{"Windows"}, "windows", {"--help"}},
    {{"Package"}, "package", {"--check", "--help"}},
    {{"Web"}, "web", {"--check", "--help"}},
    {{"BuildByHand"}, "build-by-hand", {"--help"}},
    {{"Platforms"}, "platforms", {"--print", "--help"}},
    {{"TryIt"}, "try-it", {"--help"}},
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
    {{"HowItWorksGivenAnArgument"}, "how-it-works", {"docs"}},
    {{"WindowsGivenAnArgument"}, "windows", {"--check"}},
    {{"PackageGivenAnUnknownOption"}, "package", {"--chek"}},
    {{"PackageGivenTwo"}, "package", {"--check", "--check"}},
    {{"WebGivenAnUnknownOption"}, "web", {"--chek"}},
    {{"WebGivenTwo"}, "web", {"--check", "more"}},
    {{"BuildByHandGivenAnArgument"}, "build-by-hand", {"minimal"}},
    {{"LaunchGivenNoBuildFolder"}, "launch", {}},
    {{"LaunchGivenAMissingBuildFolder"}, "launch", {"/nonexistent/build"}},
    {{"PlatformsGivenAnUnknownOption"}, "platforms", {"--all"}},
    {{"PlatformsGivenNoRelease"}, "platforms", {"--release"}},
    {{"TryItGivenAnArgument"}, "try-it", {"docs"}},
    {{"LinuxBoardGivenABoardTwice"}, "linux-board", {"arm64", "armhf", "arm64"}},
    {{"LinuxBoardGivenNoSuchBoard"}, "linux-board", {"arm64", "pdp11"}},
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

// A checkout in the stand-ins' folder holding only the files named (paths in the checkout,
// folders made as need be), copied from this one.
std::string checkoutOf(const StandIns& standIns, const std::vector<std::string>& files)
{
    const auto in = [](const std::string& folder, const std::string& path) {
        return std::string(folder).append("/").append(path);
    };
    std::string checkout = in(standIns.root(), "checkout");
    mkdir(checkout.c_str(), 0755);
    for (const std::string& file : files) {
        for (auto slash = file.find('/'); slash != std::string::npos;
             slash = file.find('/', slash + 1)) {
            mkdir(in(checkout, file.substr(0, slash)).c_str(), 0755);
        }
        writeFile(in(checkout, file), readFile(in(kSource, file)), 0755);
    }
    return checkout;
}

// The lock that scripts/NAME holds in `checkout` while it runs, as its common.sh names it.
std::string scriptLockOf(const std::string& checkout, const std::string& name)
{
    ProgramLaunch launch;
    launch.command = {"bash", "-c", R"(source "$0" && script_lock "$1")",
                      checkout + "/scripts/common.sh", name};
    const Finished asked = runToEnd(launch, kStuckAfter);
    EXPECT_TRUE(exitedWith(asked.status, 0)) << asked.err;
    return asked.out.substr(0, asked.out.find('\n'));
}

// A script that builds in the checkout, started while another run of it holds the checkout.
struct LockedScript : NamedCase {
    const char* script;
    std::vector<std::string> arguments;
    const char* platform;  // its platforms/PLATFORM/check.sh
};
const LockedScript kLockedScripts[] = {
    {{"Windows"}, "windows", {}, "windows"},
    {{"WebCheck"}, "web", {"--check"}, "web"},
};

class ScriptWhileAnotherRuns : public ::testing::TestWithParam<LockedScript> {};

TEST_P(ScriptWhileAnotherRuns, WaitsForItSayingSoAndThenGoesOn)
{
    const LockedScript& locked = GetParam();
    const StandIns standIns;
    recordEveryChange(standIns);
    // The lock is the machine's own flock, on the checkout's file.
    unlink((standIns.root() + "/bin/flock").c_str());
    standIns.touch("all-installed");
    const std::string script = std::string("scripts/") + locked.script;
    const std::string checkout =
        checkoutOf(standIns, {script, "scripts/common.sh", "debian/control",
                              std::string("platforms/") + locked.platform + "/check.sh"});
    const std::string lock = scriptLockOf(checkout, locked.script);
    ASSERT_FALSE(lock.empty());
    mkdir((checkout + "/build").c_str(), 0755);
    auto other =
        std::make_unique<FileDescriptor>(open(lock.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(flock(other->get(), LOCK_EX | LOCK_NB), 0) << lock;

    std::vector<std::string> argv = {checkout + "/" + script};
    argv.insert(argv.end(), locked.arguments.begin(), locked.arguments.end());
    ScriptRun run(standIns, argv);
    const std::string waiting =
        "quorvane: waiting for the " + script + " already running in this checkout to end\n";
    ASSERT_TRUE(waitUntil(
        [&] { return run.err().find(waiting) != std::string::npos || !run.process().running(); },
        20s));
    ASSERT_NE(run.err().find(waiting), std::string::npos) << "it did not wait:\n" << run.err();
    EXPECT_EQ(standIns.calls(), "") << "it began while the other run held the checkout";

    other.reset();
    // Its first build or install step is a stand-in that fails: it went on.
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 1)) << run.err();
    EXPECT_NE(standIns.calls(), "") << run.err();
}

INSTANTIATE_TEST_SUITE_P(Builders, ScriptWhileAnotherRuns, ::testing::ValuesIn(kLockedScripts),
                         CaseName());

// Ctrl-C while the page is tested in the browsers, whose profiles Puppeteer makes in the
// temporary folder: a stand-in node test run makes one there and waits.
TEST(WebCheckInterrupted, LeavesNoBrowserProfileInTheTemporaryFolder)
{
    const StandIns standIns;
    standIns.touch("all-installed");
    const std::string checkout = checkoutOf(
        standIns, {"scripts/web", "scripts/common.sh", "platforms/web/check.sh", "debian/control"});
    for (const char* name : {"npm", "emcmake", "cmake"}) {
        standIns.command(name, "exit 0\n");
    }
    standIns.command("node", R"(if [ "$1" = --test ]; then
    mkdir "${TMPDIR:-/tmp}/puppeteer_dev_profile-stand-in"
    touch "$FAKE_APT_STATE/testing"
    exec sleep 60
fi
)");
    ScriptRun run(standIns, {checkout + "/scripts/web", "--check"});
    ASSERT_TRUE(waitUntil(
        [&] { return exists(standIns.state("testing")) || !run.process().running(); }, 20s));
    ASSERT_TRUE(exists(standIns.state("testing"))) << run.err();
    kill(-run.process().pid(), SIGINT);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(10s), 130)) << run.err();
    EXPECT_EQ(filesIn(standIns.temporary()), std::set<std::string>{}) << run.err();
}

// scripts/run by a user who may not write in the checkout: in the checkout itself, where there
// is no build/ folder yet, or in a build/ folder that another user made. Root is such a user
// too once it has no capabilities (setpriv), as root is on a read-only mount.
struct UnwritableCheckout : NamedCase {
    bool withBuildFolder;
    const char* folderNamed;  // in the checkout
};
const UnwritableCheckout kUnwritableCheckouts[] = {
    {{"WithoutABuildFolder"}, false, ""},
    {{"WithABuildFolderOfAnothersOwn"}, true, "/build"},
};

class RunByAUserWhoMayNotWrite : public ::testing::TestWithParam<UnwritableCheckout> {};

TEST_P(RunByAUserWhoMayNotWrite, SaysWhichFolderMustBeWritableBeforeAnyToolFails)
{
    const StandIns standIns;
    standIns.touch("all-installed");
    recordEveryChange(standIns);
    const std::string checkout = checkoutOf(
        standIns, {"scripts/run", "scripts/launch", "scripts/common.sh", "debian/control"});
    const std::string folder = checkout + GetParam().folderNamed;
    if (GetParam().withBuildFolder) {
        mkdir((checkout + "/build").c_str(), 0755);
    }
    ASSERT_EQ(chmod(folder.c_str(), 0555), 0) << folder;
    // Writable again at the end, however the test ends, so that the folder can be removed.
    const std::unique_ptr<const std::string, void (*)(const std::string*)> writableAgain(
        &folder, [](const std::string* path) { chmod(path->c_str(), 0755); });

    std::vector<std::string> argv = {checkout + "/scripts/run"};
    if (geteuid() == 0) {
        argv.insert(argv.begin(), {"setpriv", "--inh-caps=-all", "--bounding-set=-all", "--"});
    }
    ScriptRun run(standIns, argv);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 1)) << run.err();
    const std::string said = run.err();
    EXPECT_EQ(said.rfind("quorvane: ", 0), 0U) << "another's words came first:\n" << said;
    EXPECT_NE(said.find("may not write in " + folder + "/, and scripts/run writes what it"),
              std::string::npos)
        << said;
    EXPECT_EQ(occurrences("\n" + standIns.calls(), "\ncmake "), 0U) << standIns.calls();
}

INSTANTIATE_TEST_SUITE_P(Folders, RunByAUserWhoMayNotWrite,
                         ::testing::ValuesIn(kUnwritableCheckouts), CaseName());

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

// scripts/linux-board arm64 in a checkout of its own, each tool it runs a stand-in: the fake
// apt (everything installed, arm64 a second architecture, its glibc 2.36), cmake building
// nothing, the release tools, qemu, the board's readelf, ctest, and netpbm's two converters; and
// the board's libraries in a folder that stands for the machine's /. Its pictures are PPMs behind
// a first line that stands for a PNG's encoding: pngtopam drops the line, pnmtopng writes one,
// so that frames of the same pixels are told the same however they are encoded. The board's
// frame is what the program leaves under qemu; CTest notes each preset it is run with and fails
// the one a case names.
class BoardCheckout {
public:
    explicit BoardCheckout(const StandIns& standIns)
        : checkout_(checkoutOf(standIns, {"scripts/linux-board", "scripts/common.sh",
                                          "platforms/linux-boards/install.sh",
                                          "platforms/linux-boards/check.sh",
                                          "platforms/linux-arm64/board.sh"})),
          libraries_(standIns.root() + "/board-root")
    {
        standInTheTools(standIns);
        // The board's libraries, as multiarch installs them.
        std::string folder = libraries_;
        for (const char* below : {"", "/usr", "/lib", "/aarch64-linux-gnu"}) {
            folder += below;
            mkdir(folder.c_str(), 0755);
        }
        for (const char* library : {"libglut.so.3.12", "libglut.so.3.12.0", "libc.so.6"}) {
            writeFile(folder + "/" + library, "");
        }
    }

    std::vector<std::string> command() const
    {
        return {"env", "QUORVANE_BOARD_LIBRARY_ROOT=" + libraries_,
                checkout_ + "/scripts/linux-board", "arm64"};
    }
    std::string program() const { return checkout_ + "/build/linux-arm64/quorvane"; }

private:
    void standInTheTools(const StandIns& standIns) const
    {
        standIns.touch("all-installed");
        standIns.write("architectures", "amd64\narm64\n");
        standIns.write("versions", "libc6:arm64 2.36-9+deb12u10\n");
        standIns.command("cmake", "echo \"cmake $*\" >>\"$FAKE_APT_STATE/calls\"\n");
        standIns.command("ctest", R"(echo "$2" >>"$FAKE_APT_STATE/presets"
if [ -e "$FAKE_APT_STATE/fail-$2" ]; then
    printf '50%% tests passed, 1 tests failed out of 2\n\nThe following tests FAILED:\n'
    printf '\t  2 - Scene.DrawsTheSquare (Failed)\nErrors while running CTest\n'
    exit 8
fi
echo "100% tests passed, 0 tests failed out of 2"
)");
        standIns.command("aarch64-linux-gnu-readelf", R"(case $1 in
    -h) echo '  Machine:                           AArch64' ;;
    -l) echo '      [Requesting program interpreter: /lib/ld-linux-aarch64.so.1]' ;;
    -d) echo ' 0x0000000000000001 (NEEDED)             Shared library: [libglut.so.3.12]'
        echo ' 0x0000000000000001 (NEEDED)             Shared library: [libc.so.6]' ;;
    -V) echo '  0x0010:   Name: GLIBC_2.34  Flags: none  Version: 3' ;;
esac
)");
        standIns.command("pngtopam", "exec sed '1{/^PNG stand-in/!Q 1;d}' \"$1\"\n");
        standIns.command("pnmtopng", "echo 'PNG stand-in, pnmtopng'\nexec cat \"$1\"\n");
        standIns.command("qemu-aarch64", R"(echo "qemu-aarch64 $*" >>"$FAKE_APT_STATE/calls"
exec cp "$FAKE_APT_STATE/board.png" "$PICTURE"
)");
        // The native frame, or, given a command after --, the one that command leaves in
        // $PICTURE; and an empty trace.
        tool("quorvane-headless", R"(echo "quorvane-headless $*" >>"$FAKE_APT_STATE/calls"
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    case $1 in
        --picture) PICTURE=$2 ;;
        --trace) : >"$2" ;;
    esac
    shift 2
done
[ $# -gt 0 ] || exec cp "$FAKE_APT_STATE/native.png" "$PICTURE"
shift
export PICTURE
exec "$@"
)");
        tool("quorvane-check-frame",
             "echo \"quorvane-check-frame $*\" >>\"$FAKE_APT_STATE/calls\"\n");
    }
    // A stand-in for one of the release tools, where the script runs them from.
    void tool(const std::string& name, const std::string& body) const
    {
        const std::string release = checkout_ + "/build/release";
        mkdir((checkout_ + "/build").c_str(), 0755);
        mkdir(release.c_str(), 0755);
        writeFile(release + "/" + name, "#!/bin/sh\n" + body, 0755);
    }

    std::string checkout_;
    std::string libraries_;
};

// A 3 by 2 frame, white but for a red pixel in its top row, as a stand-in PNG encoded as
// `encoding` says; `corner` is its bottom right pixel's RGB.
std::string standInPng(const std::string& encoding, const std::string& corner = "\xff\xff\xff")
{
    const std::string white = "\xff\xff\xff";
    const std::string red("\xff\x00\x00", 3);
    return "PNG stand-in, " + encoding + "\nP6\n3 2\n255\n" + white + red + white + white + white +
           corner;
}

struct BoardCase : NamedCase {
    bool aPixelOff;             // the board's frame differs from the native one by one pixel
    const char* failingPreset;  // the test preset whose run fails, or ""
    int status;
    const char* said;        // among the script's words
    const char* failedStep;  // the board's failed step, or "" where it passes
    const char* presets;     // the test presets run, in order
};
const BoardCase kBoardCases[] = {
    {{"PassesWithTheNativeFrameAndBothRenderersTestsPassing"},
     false,
     "",
     0,
     "quorvane: first frame right, pixel for pixel the native one\n",
     "",
     "linux-board-llvmpipe\nlinux-board-softpipe\n"},
    {{"FailsOnAFrameAPixelOffTheNativeOne"},
     true,
     "",
     1,
     "quorvane: the first frame under qemu-aarch64 differs from the native one: ",
     "arm64: showing its first frame under qemu-aarch64 with quorvane-headless",
     ""},
    {{"FailsOnTheLlvmpipeTestsFailing"},
     false,
     "linux-board-llvmpipe",
     1,
     "quorvane: llvmpipe: the board's tests failed under qemu-aarch64",
     "arm64: running its tests under qemu-aarch64, drawn by llvmpipe",
     "linux-board-llvmpipe\n"},
    {{"FailsOnTheSoftpipeTestsFailing"},
     false,
     "linux-board-softpipe",
     1,
     "quorvane: softpipe: the board's tests failed under qemu-aarch64",
     "arm64: running its tests under qemu-aarch64, drawn by softpipe",
     "linux-board-llvmpipe\nlinux-board-softpipe\n"},
};

class LinuxBoardSteps : public ::testing::TestWithParam<BoardCase> {};

TEST_P(LinuxBoardSteps, HoldTheBoardsFrameToTheNativeOneAndRunBothRenderersTests)
{
    const BoardCase& board = GetParam();
    const StandIns standIns;
    const BoardCheckout checkout(standIns);
    standIns.write("native.png", standInPng("as the native tools encode it"));
    standIns.write("board.png", board.aPixelOff
                                    ? standInPng("as the board's run encodes it", "\xff\xf0\xf0")
                                    : standInPng("as the board's run encodes it"));
    if (*board.failingPreset != '\0') {
        standIns.touch(std::string("fail-") + board.failingPreset);
    }
    ScriptRun run(standIns, checkout.command());
    EXPECT_TRUE(exitedWith(run.process().waitForExit(60s), board.status)) << run.err();
    const std::string said = run.err();
    EXPECT_NE(said.find(board.said), std::string::npos) << said;
    EXPECT_NE(standIns.calls().find("qemu-aarch64 " + checkout.program() + "\n"), std::string::npos)
        << "the board's frame was not taken from its program under qemu:\n"
        << standIns.calls();
    EXPECT_EQ(readFile(standIns.state("presets")), board.presets) << said;
    if (*board.failedStep != '\0') {
        EXPECT_NE(said.find(std::string("quorvane: failed: ") + board.failedStep + "\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(lastSaid(said), "quorvane: failed: arm64 (the lines above say where)\n") << said;
    } else {
        EXPECT_EQ(lastSaid(said), "quorvane: passed their checks under qemu: arm64\n") << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Arm64, LinuxBoardSteps, ::testing::ValuesIn(kBoardCases), CaseName());

// A machine whose board glibc is that of no release in the table of releases (a Debian release
// newer than the table): the check judges the binary by the line its own files give, prints
// that line, and goes on to run the board's program.
TEST(LinuxBoardReleases, OneMissingFromTheTableIsJudgedByItsOwnFilesAndSaysItsLine)
{
    const StandIns standIns;
    const BoardCheckout checkout(standIns);
    standIns.write("native.png", standInPng("as the native tools encode it"));
    standIns.write("board.png", standInPng("as the board's run encodes it"));
    standIns.write("versions", "libc6:arm64 2.42-1\n");
    ScriptRun run(standIns, checkout.command());
    EXPECT_TRUE(exitedWith(run.process().waitForExit(60s), 0)) << run.err();
    const std::string said = run.err();
    EXPECT_NE(said.find(" 2.42 libglut.so.3.12 libglut.so.3.12.0\", judges the program"),
              std::string::npos)
        << said;
    EXPECT_NE(standIns.calls().find("qemu-aarch64 " + checkout.program() + "\n"), std::string::npos)
        << standIns.calls();
    EXPECT_EQ(lastSaid(said), "quorvane: passed their checks under qemu: arm64\n") << said;
}

// bash running SNIPPET after sourcing common.sh, under the options every script sets, with the
// arguments given as $1...; the fake apt's state folder is $FAKE_APT_STATE.
std::vector<std::string> withCommon(const std::string& snippet,
                                    const std::vector<std::string>& arguments = {})
{
    std::vector<std::string> argv = {"bash", "-c", "set -euo pipefail; source \"$0\"\n" + snippet,
                                     kSource + "/scripts/common.sh"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

// A script in steps with two cleanups: it makes a folder, which its first cleanup removes, and
// starts a sleeper that writes there, which only its second cleanup stops; the sleeper must be
// stopped before its folder goes, so the cleanups run the latest first. Then, in the step
// "waiting", it passes, fails (by a command's status 1 or a tool's 217), or waits to be ended by
// a signal.
const char* const kScriptWithACleanup = R"(
mkdir "$FAKE_APT_STATE/folder"
at_exit 'rm -r "$FAKE_APT_STATE/folder"; echo removed its folder >>"$FAKE_APT_STATE/cleanups"'
sleep 60 >"$FAKE_APT_STATE/folder/log" &
sleeper=$!
# The cleanup's SIGTERM must find sleep itself, not the copy of the shell that & starts and
# that becomes it: on a busy machine the script can reach its end before that copy has run.
until read -r name <"/proc/$sleeper/comm" && [ "$name" = sleep ]; do sleep 0.01; done
echo "$sleeper" >"$FAKE_APT_STATE/sleeper"
at_exit "kill $sleeper; echo stopped the sleeper >>\"$FAKE_APT_STATE/cleanups\""
step "waiting"
touch "$FAKE_APT_STATE/ready"
case $1 in
    pass) current_step= ;;
    fail) false ;;
    tool) sh -c 'exit 217' ;;
    *) wait "$sleeper" ;;
esac
)";

// How the script ends: `how` is "pass", "fail", "tool" or "signal", with the signal sent to the
// script alone or to its group, as a terminal's Ctrl-C is.
struct Ending : NamedCase {
    const char* how;
    int signal;
    bool toTheGroup;
    int status;
    const char* said;  // the last line, or "" for none naming a failed step
};
const Ending kEndings[] = {
    {{"Passing"}, "pass", 0, false, 0, ""},
    {{"AFailingCommand"}, "fail", 0, false, 1, "quorvane: failed: waiting\n"},
    // A tool's own status (npm's 217, say) is not the script's: a failed step ends it with 1.
    {{"AToolsOwnStatus"}, "tool", 0, false, 1, "quorvane: failed: waiting\n"},
    {{"CtrlC"}, "signal", SIGINT, true, 130, "quorvane: failed: waiting (interrupted)\n"},
    {{"Sigterm"},
     "signal",
     SIGTERM,
     false,
     143,
     "quorvane: failed: waiting (stopped by SIGTERM)\n"},
    {{"Hangup"}, "signal", SIGHUP, false, 129, "quorvane: failed: waiting (stopped by SIGHUP)\n"},
};

class ScriptEnded : public ::testing::TestWithParam<Ending> {};

TEST_P(ScriptEnded, RunsItsCleanupsOnceLatestFirstAndEndsWithItsStatusNamingTheStep)
{
    const Ending& ending = GetParam();
    const StandIns standIns;
    ScriptRun run(standIns, withCommon(kScriptWithACleanup, {ending.how}));
    ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("ready")); }, 20s)) << run.err();
    if (ending.signal != 0) {
        const pid_t pid = run.process().pid();
        kill(ending.toTheGroup ? -pid : pid, ending.signal);
    }
    const auto status = run.process().waitForExit(10s);
    const auto sleeper =
        static_cast<pid_t>(std::strtol(readFile(standIns.state("sleeper")).c_str(), nullptr, 10));
    const bool sleeperGone = waitUntil([&] { return ended(sleeper); }, 10s);
    if (!sleeperGone && commandName(sleeper) == "sleep") {
        kill(sleeper, SIGKILL);
    }
    ASSERT_TRUE(status) << "still running 10 s after it should have ended: " << run.err();
    EXPECT_TRUE(exitedWith(status, ending.status)) << run.err();
    EXPECT_EQ(readFile(standIns.state("cleanups")), "stopped the sleeper\nremoved its folder\n")
        << run.err();
    EXPECT_TRUE(sleeperGone) << "what the cleanup stops lives on";
    const std::string said = run.err();
    if (*ending.said != '\0') {
        EXPECT_EQ(lastSaid(said), ending.said) << said;
    } else {
        EXPECT_EQ(said.find("failed"), std::string::npos) << said;
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, ScriptEnded, ::testing::ValuesIn(kEndings), CaseName());

TEST(ScriptEnded, ByASignalFinishesItsCleanupThoughAnotherComes)
{
    const StandIns standIns;
    ScriptRun run(standIns, withCommon(R"(
sleep 60 &
sleeper=$!
at_exit "kill $sleeper"
at_exit 'touch "$FAKE_APT_STATE/cleaning"; sleep 1; touch "$FAKE_APT_STATE/cleaned"'
touch "$FAKE_APT_STATE/ready"
wait $sleeper
)"));
    ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("ready")); }, 20s)) << run.err();
    const pid_t pid = run.process().pid();
    kill(pid, SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("cleaning")); }, 10s)) << run.err();
    kill(-pid, SIGINT);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(10s), 143)) << run.err();
    EXPECT_TRUE(exists(standIns.state("cleaned"))) << "the second signal cut the cleanup short";
}

// A script that runs a job as scripts/linux-board runs a board's check: a function started as a
// child (start_child), with endings of its own and a child of its own in a process group of its
// own (a sleeper, here, as a board's CTest is), which Ctrl-C does not reach: the job's end must
// stop it. Ctrl-C reaches the script and the job at once, and the script's end passes SIGINT on
// to the job while the job is ending by its own: the job must still stop what it started.
// Whether the second signal comes early enough to cut into the first one's ending is a matter
// of a millisecond, so the script is started and stopped so several times.
TEST(ScriptEnded, ByCtrlCStopsWhatItsJobsStartedThoughTheScriptStopsThemToo)
{
    const char* const script = R"(
job() {
    trap_endings
    start_child --group sleep 60
    sleeper=$!
    echo "$sleeper" >"$FAKE_APT_STATE/sleeper"
    touch "$FAKE_APT_STATE/ready"
    wait_child "$sleeper"
}
start_child job
wait_child "$!"
)";
    for (int attempt = 1; attempt <= 30; ++attempt) {
        const StandIns standIns;
        ScriptRun run(standIns, withCommon(script));
        ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("ready")); }, 20s)) << run.err();
        kill(-run.process().pid(), SIGINT);
        const auto status = run.process().waitForExit(10s);
        const auto sleeper = static_cast<pid_t>(
            std::strtol(readFile(standIns.state("sleeper")).c_str(), nullptr, 10));
        const bool sleeperGone = waitUntil([&] { return ended(sleeper); }, 10s);
        if (!sleeperGone && commandName(sleeper) == "sleep") {
            kill(sleeper, SIGKILL);
        }
        ASSERT_TRUE(status) << "still running 10 s after Ctrl-C: " << run.err();
        EXPECT_TRUE(exitedWith(status, 130)) << run.err();
        ASSERT_TRUE(sleeperGone) << "what the job started lives on after Ctrl-C, at attempt "
                                 << attempt << ":\n"
                                 << run.err();
    }
}

TEST(LoggedStep, IsQuietWhenItPassesAndShowsItsLogsEndWhenItFails)
{
    const StandIns standIns;
    const std::string log = standIns.state("step.log");
    ScriptRun passing(standIns,
                      withCommon(R"(logged "$1" sh -c 'echo made it; echo a warning >&2')", {log}));
    EXPECT_TRUE(exitedWith(passing.process().waitForExit(20s), 0)) << passing.err();
    EXPECT_EQ(passing.out() + passing.err(), "");
    EXPECT_EQ(readFile(log), "made it\na warning\n");

    ScriptRun failing(standIns, withCommon(R"(
logged "$1" sh -c 'for n in $(seq 100); do echo "line $n"; done; exit 3' || exit $?
echo "went on"
)",
                                           {log}));
    EXPECT_TRUE(exitedWith(failing.process().waitForExit(20s), 3)) << failing.err();
    const std::string said = failing.err();
    EXPECT_NE(said.find("line 61\n"), std::string::npos) << said;
    EXPECT_NE(said.find("line 100\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("line 60\n"), std::string::npos) << "more than the log's end:\n" << said;
    EXPECT_NE(said.find("sh failed (status 3)"), std::string::npos) << said;
    EXPECT_NE(said.find("state/step.log are above"), std::string::npos) << "no log named:\n"
                                                                        << said;
    EXPECT_EQ(failing.out(), "");
}

// wait_until with a condition and, for --while, a process that ends on its own. The elapsed
// bounds tell a wait that ended for its reason from one that ran to its deadline.
struct Waiting : NamedCase {
    const char* snippet;
    int status;
    std::chrono::seconds atLeast;
    std::chrono::seconds within;
};
const Waiting kWaits[] = {
    {{"SucceedsOnceTheConditionHolds"},
     R"((sleep 0.3; touch "$FAKE_APT_STATE/f") & wait_until 30 test -e "$FAKE_APT_STATE/f")",
     0,
     0s,
     15s},
    {{"FailsAtTheDeadline"}, "wait_until 2 false", 1, 2s, 15s},
    {{"FailsOnceTheProcessIsGone"}, "sleep 0.3 & wait_until --while $! 30 false", 1, 0s, 15s},
    // The condition looks, then takes long enough for the process to write and end meanwhile.
    {{"TriesOnceMoreAfterTheProcessEnded"},
     R"(
(sleep 0.2; touch "$FAKE_APT_STATE/f") &
wait_until --while $! 30 sh -c 'test -e "$0" && exit 0; sleep 0.6; exit 1' "$FAKE_APT_STATE/f")",
     0,
     0s,
     15s},
};

class WaitUntil : public ::testing::TestWithParam<Waiting> {};

TEST_P(WaitUntil, EndsForItsReason)
{
    const Waiting& waiting = GetParam();
    const StandIns standIns;
    const auto started = std::chrono::steady_clock::now();
    ScriptRun run(standIns, withCommon(std::string(waiting.snippet) + " || exit $?"));
    EXPECT_TRUE(exitedWith(run.process().waitForExit(30s), waiting.status)) << run.err();
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, waiting.atLeast);
    EXPECT_LT(took, waiting.within) << "it waited on past its reason to end";
}

INSTANTIATE_TEST_SUITE_P(Waits, WaitUntil, ::testing::ValuesIn(kWaits), CaseName());

// How end_process ends a child that start_child started (given `options`: nothing, or --group,
// when it is named as its group, -PGID): with the signal given (TERM, or --signal's), or
// SIGKILL once STOP_GRACE has passed for one that ignores it; a group ends whole, what its
// leader started too. The child runs `body`, which may start a sleeper in its group, writing its
// PID to the state file "inner", and becomes sleep; the child's PID is in "child". The signal is
// sent once the child is sleep: until then a SIGINT is the shell's, which may let it pass.
struct ProcessEnding : NamedCase {
    const char* options;
    const char* signal;
    const char* body;
    const char* status;
};
const ProcessEnding kProcessEndings[] = {
    {{"TakingTheSignal"}, "", "", "exec sleep 60", "143\n"},
    {{"IgnoringIt"}, "", "", "trap '' TERM; exec sleep 60", "137\n"},
    {{"GivenAnotherSignal"}, "", "INT", "exec sleep 60", "130\n"},
    {{"AGroupWhole"},
     "--group",
     "",
     R"(sleep 60 & echo $! >"$FAKE_APT_STATE/inner"; exec sleep 61)",
     "143\n"},
};

class EndProcess : public ::testing::TestWithParam<ProcessEnding> {};

TEST_P(EndProcess, EndsItAndAllOfItsGroup)
{
    const ProcessEnding& ending = GetParam();
    const StandIns standIns;
    ScriptRun run(standIns, withCommon(R"(
STOP_GRACE=1
start_child $2 bash -c "$1"
child=$!
echo "$child" >"$FAKE_APT_STATE/child"
wait_until 20 bash -c 'read -r name <"/proc/$0/comm" && [ "$name" = sleep ]' "$child"
target=$child
[ -z "$2" ] || target=-$child
end_process ${3:+--signal "$3"} "$target"
status=0
wait_child "$child" || status=$?
echo "$status")",
                                       {ending.body, ending.options, ending.signal}));
    const auto status = run.process().waitForExit(30s);
    // The child and what it started are this test's to stop, where end_process left them.
    std::string left;
    for (const char* const which : {"child", "inner"}) {
        if (!exists(standIns.state(which))) {
            continue;
        }
        const auto pid =
            static_cast<pid_t>(std::strtol(readFile(standIns.state(which)).c_str(), nullptr, 10));
        if (!waitUntil([&] { return ended(pid); }, 10s)) {
            left += std::string(" ") + which;
            if (commandName(pid) == "sleep") {
                kill(pid, SIGKILL);
            }
        }
    }
    ASSERT_TRUE(exitedWith(status, 0)) << run.err();
    EXPECT_EQ(run.out(), ending.status) << run.err();
    EXPECT_EQ(left, "") << "what end_process was to end lives on";
}

INSTANTIATE_TEST_SUITE_P(Endings, EndProcess, ::testing::ValuesIn(kProcessEndings), CaseName());

// The wait for a first frame that common.sh hands the page's checks is the one the runner
// keeps when no --timeout is given, as its help says: read from where the build sets it, not
// lost to a change of that line.
TEST(FirstFrameWait, ThePagesChecksWaitAsLongAsTheRunnerDoesUntold)
{
    ProgramLaunch common;
    common.command = withCommon(R"(echo "$QUORVANE_FIRST_FRAME_SECONDS")");
    const Finished read = runToEnd(common, kStuckAfter);
    ASSERT_TRUE(exitedWith(read.status, 0)) << read.err;
    const std::string seconds = read.out.substr(0, read.out.find('\n'));
    ASSERT_FALSE(seconds.empty()) << "common.sh set no wait for a first frame";
    EXPECT_EQ(seconds.find_first_not_of("0123456789"), std::string::npos) << seconds;
    ProgramLaunch help;
    help.command = {QUORVANE_HEADLESS, "--help"};
    const Finished said = runToEnd(help, kStuckAfter);
    ASSERT_TRUE(exitedWith(said.status, 0)) << said.err;
    EXPECT_NE(said.out.find("(default " + seconds + ")"), std::string::npos) << said.out;
}

// A checkout of scripts/platforms alone, with a list of five platforms, each check a stand-in
// that notes its command line; scripts/alpha fails.
class PlatformsCheckout {
public:
    explicit PlatformsCheckout(const StandIns& standIns) : root_(standIns.root() + "/checkout")
    {
        for (const char* folder : {"", "/scripts", "/platforms"}) {
            mkdir((root_ + folder).c_str(), 0755);
        }
        for (const char* name : {"platforms", "common.sh"}) {
            writeFile(root_ + "/scripts/" + name, readFile(kSource + "/scripts/" + name), 0755);
        }
        for (const char* name : {"alpha", "beta", "linux-board"}) {
            writeFile(root_ + "/scripts/" + name,
                      std::string("#!/bin/sh\necho \"$0\" \"$@\" >>\"$FAKE_APT_STATE/checks\"\n") +
                          (std::string(name) == "alpha" ? "exit 1\n" : "exit 0\n"),
                      0755);
        }
        for (const char* name : {"alpha", "beta", "linux-x", "linux-y", "linux-z"}) {
            mkdir((root_ + "/platforms/" + name).c_str(), 0755);
        }
        list("# The checks.\n"
             "alpha: scripts/alpha\n"
             "linux-x: scripts/linux-board x\n"
             "\n"
             "beta (not oldrel,older): scripts/beta --check\n"
             "linux-y (not oldrel): scripts/linux-board y\n"
             "linux-z: scripts/linux-board z\n");
    }
    void list(const std::string& text) const { writeFile(root_ + "/platforms/list", text); }
    std::string script() const { return root_ + "/scripts/platforms"; }
    std::string checks(const StandIns& standIns) const
    {
        std::string said = readFile(standIns.state("checks"));
        for (auto at = said.find(root_ + "/"); at != std::string::npos;
             at = said.find(root_ + "/")) {
            said.erase(at, root_.size() + 1);
        }
        return said;
    }

private:
    std::string root_;
};

struct PlatformRelease : NamedCase {
    const char* release;
    const char* checks;  // as run, and as --print prints them
};
const PlatformRelease kPlatformReleases[] = {
    {{"OneThatCannotRunSome"}, "oldrel", "scripts/alpha\nscripts/linux-board x z\n"},
    {{"OneThatRunsThemAll"},
     "newrel",
     "scripts/alpha\nscripts/linux-board x y z\nscripts/beta --check\n"},
};

class PlatformsRun : public ::testing::TestWithParam<PlatformRelease> {};

TEST_P(PlatformsRun, EveryCheckOfTheReleaseTheBoardsInOneCallNamingThoseThatFailed)
{
    const StandIns standIns;
    const PlatformsCheckout checkout(standIns);
    ScriptRun printed(standIns, {checkout.script(), "--print", "--release", GetParam().release});
    EXPECT_TRUE(exitedWith(printed.process().waitForExit(20s), 0)) << printed.err();
    EXPECT_EQ(printed.out(), GetParam().checks);
    EXPECT_EQ(checkout.checks(standIns), "") << "--print ran checks";

    ScriptRun run(standIns, {checkout.script(), "--release", GetParam().release});
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 1)) << run.err();
    EXPECT_EQ(checkout.checks(standIns), GetParam().checks) << run.err();
    const std::string said = run.err();
    EXPECT_EQ(lastSaid(said), "quorvane: failed: alpha (the lines above say where)\n") << said;
}

INSTANTIATE_TEST_SUITE_P(Releases, PlatformsRun, ::testing::ValuesIn(kPlatformReleases),
                         CaseName());

TEST(PlatformsRun, PassesASignalOnToTheCheckAtOnceAndRunsNoMore)
{
    const StandIns standIns;
    const PlatformsCheckout checkout(standIns);
    mkdir((standIns.root() + "/checkout/platforms/gamma").c_str(), 0755);
    // A check that stops only when told to, and says so.
    writeFile(standIns.root() + "/checkout/scripts/gamma", R"(#!/bin/bash
sleep 60 &
sleeper=$!
trap 'kill $sleeper; echo "gamma stopped by SIGTERM" >>"$FAKE_APT_STATE/checks"; exit 143' TERM
touch "$FAKE_APT_STATE/running"
wait $sleeper
)",
              0755);
    checkout.list("gamma: scripts/gamma\nalpha: scripts/alpha\n");
    ScriptRun run(standIns, {checkout.script(), "--release", "newrel"});
    ASSERT_TRUE(waitUntil([&] { return exists(standIns.state("running")); }, 20s)) << run.err();
    kill(run.process().pid(), SIGTERM);
    EXPECT_TRUE(exitedWith(run.process().waitForExit(10s), 143)) << run.err();
    EXPECT_EQ(checkout.checks(standIns), "gamma stopped by SIGTERM\n") << run.err();
}

struct WrongList : NamedCase {
    const char* list;
    const char* said;
};
const WrongList kWrongLists[] = {
    {{"AFolderThatIsNotThere"},
     "alpha: scripts/alpha\nlinux-w: scripts/linux-board w\n",
     "platforms/list, line 2, names platforms/linux-w/, which does not exist"},
    {{"ALineWithoutACommand"},
     "alpha: scripts/alpha\nbeta (trixie): scripts/beta\n",
     "platforms/list, line 2, is not"},
};

class PlatformsList : public ::testing::TestWithParam<WrongList> {};

TEST_P(PlatformsList, ThatIsWrongIsSaidBeforeAnyCheckRuns)
{
    const StandIns standIns;
    const PlatformsCheckout checkout(standIns);
    checkout.list(GetParam().list);
    ScriptRun run(standIns, {checkout.script(), "--release", "newrel"});
    EXPECT_TRUE(exitedWith(run.process().waitForExit(20s), 1)) << run.err();
    EXPECT_NE(run.err().find(GetParam().said), std::string::npos) << run.err();
    EXPECT_EQ(checkout.checks(standIns), "") << "checks ran from a wrong list";
}

INSTANTIATE_TEST_SUITE_P(Wrong, PlatformsList, ::testing::ValuesIn(kWrongLists), CaseName());

}  // namespace
