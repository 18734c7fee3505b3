// Quorvane as installed: what `cmake --install` (or the Debian package) puts in place is valid
// for the tools that read it (desktop-file-validate, appstreamcli, man), the menu entry's icon
// is in the hicolor theme and shows the first frame, and the menu entry, run as GNOME runs it,
// starts the program on the Wayland session's XWayland with its trace sent to /dev/null; and
// that scripts/package's check of a package's Depends tells a package made with its computed
// dependencies from one made without them.
//
// The tree checked is the build's own, installed into a scratch prefix with `cmake --install`
// and its bin/ put first on PATH; or, where QUORVANE_INSTALLED_PREFIX names one (/usr, once the
// package is installed: scripts/package --check), the tree already there, with PATH as it is.

#include <gtest/gtest.h>

#include "checks.h"
#include "frame_check.h"
#include "program_test.h"
#include "wayland_session.h"
#include "window_manager.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// Runs a command to its end (at most a minute), with no display.
Finished run(const std::vector<std::string>& argv)
{
    ProgramLaunch launch;
    launch.command = argv;
    return runToEnd(launch, 60s);
}

// The value of `key` in a desktop entry's [Desktop Entry] group, as written.
std::optional<std::string> desktopKey(const std::string& entry, const std::string& key)
{
    std::size_t start = 0;
    bool inGroup = false;
    while (start < entry.size()) {
        std::size_t end = entry.find('\n', start);
        if (end == std::string::npos) {
            end = entry.size();
        }
        const std::string line = entry.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.front() == '[') {
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && line.compare(0, key.size() + 1, key + "=") == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return std::nullopt;
}

// The character a desktop entry's value means by a backslash and `c`.
char unescaped(char c)
{
    switch (c) {
    case 's':
        return ' ';
    case 'n':
        return '\n';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    default:
        return c;
    }
}

// The arguments of an Exec value, as desktop menus split them (freedesktop.org's Desktop Entry
// format): first the string escapes of every value (\s, \n, \t, \r, \\), then words split at
// spaces outside double quotes, in which a backslash quotes `"`, `` ` ``, `$` and itself. A field
// code (%f, %U, ...) or an unclosed quote gives nothing: the entry is not one the menu could run
// as it stands.
std::optional<std::vector<std::string>> execArguments(const std::string& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            text += unescaped(value[++i]);
        } else {
            text += value[i];
        }
    }
    std::vector<std::string> words;
    std::optional<std::string> word;
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size()) {
            word = word.value_or("") + text[++i];
        } else if (c == '"') {
            quoted = !quoted;
            word = word.value_or("");
        } else if (!quoted && c == '%') {
            return std::nullopt;
        } else if (!quoted && c == ' ') {
            if (word) {
                words.push_back(*word);
            }
            word.reset();
        } else {
            word = word.value_or("") + c;
        }
    }
    if (quoted) {
        return std::nullopt;
    }
    if (word) {
        words.push_back(*word);
    }
    return words;
}

// Sets `prefix` to the installed tree: the scratch prefix this process installs the build
// into, or the one QUORVANE_INSTALLED_PREFIX names. Check HasFatalFailure() after it.
void findInstalledTree(std::string& prefix)
{
    if (const char* given = std::getenv("QUORVANE_INSTALLED_PREFIX")) {
        prefix = given;
        return;
    }
    prefix = scratchDirectory() + "/prefix";
    const Finished installed =
        run({QUORVANE_CMAKE, "--install", QUORVANE_BUILD_DIR, "--prefix", prefix});
    ASSERT_TRUE(exitedWith(installed.status, 0)) << installed.out << installed.err;
    // As a user's ~/.local/bin on PATH: the menu entry runs the program found there.
    const std::string path = prefix + "/bin:" + std::getenv("PATH");
    ASSERT_EQ(setenv("PATH", path.c_str(), 1), 0);
}

std::string menuEntryIn(const std::string& prefix)
{
    return prefix + "/share/applications/quorvane.desktop";
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { findInstalledTree(prefix); }

    std::string file(const std::string& relative) const { return prefix + "/" + relative; }
    std::string menuEntry() const { return menuEntryIn(prefix); }

    std::string prefix;
};

TEST_F(Installed, MenuEntryIsValidAndRunsTheProgramWithoutATerminal)
{
    const Finished validated = run({"desktop-file-validate", menuEntry()});
    EXPECT_TRUE(exitedWith(validated.status, 0));
    EXPECT_EQ(validated.out + validated.err, "") << "desktop-file-validate has something to say";

    const std::string entry = readFile(menuEntry());
    EXPECT_EQ(desktopKey(entry, "Type"), "Application");
    EXPECT_EQ(desktopKey(entry, "Terminal"), "false");
    EXPECT_EQ(desktopKey(entry, "TryExec"), "quorvane");
    const auto exec = desktopKey(entry, "Exec");
    ASSERT_TRUE(exec) << "no Exec key";
    EXPECT_TRUE(execArguments(*exec)) << "an Exec the menu cannot run as it is: " << *exec;
}

// The hicolor icon theme's one required size is 48x48; the rest are what menus and docks pick
// from. Each picture is the first frame at its size, as quorvane-check-frame judges it.
TEST_F(Installed, IconTheMenuEntryNamesIsInTheHicolorThemeAndShowsTheFirstFrame)
{
    const auto icon = desktopKey(readFile(menuEntry()), "Icon");
    ASSERT_EQ(icon, "quorvane") << "the entry names no icon of the theme's by name";
    const auto in = [&](const std::string& size) {
        return file("share/icons/hicolor/" + size + "/apps/quorvane");
    };
    const std::string svg = readFile(in("scalable") + ".svg");
    EXPECT_NE(svg.find("<svg"), std::string::npos) << "no scalable icon";
    EXPECT_NE(svg.find("fill=\"#ff0000\""), std::string::npos) << "no red square in it";
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const std::string name = std::to_string(size) + "x" + std::to_string(size);
        std::string error;
        const auto picture = readPng(in(name) + ".png", error);
        ASSERT_TRUE(picture) << name << ": " << error;
        EXPECT_EQ(picture->width, size);
        EXPECT_EQ(picture->height, size);
        const SavePictureOnFailure keep(*picture, "icon-" + name);
        EXPECT_TRUE(holds(isFirstFrame(*picture))) << name;
    }
}

TEST_F(Installed, ManualPageRendersWithoutWarningsAndTellsTheVersionAndTheEnd)
{
    const Finished shown = run({"man", "--warnings", "-l", file("share/man/man1/quorvane.1.gz")});
    EXPECT_TRUE(exitedWith(shown.status, 0));
    EXPECT_EQ(shown.err, "") << "man's warnings";
    const std::string version = std::string("Quorvane ") + QUORVANE_VERSION;
    for (const std::string& said :
         {std::string("quorvane - a red square in perspective"), version, std::string("-display"),
          std::string("-geometry"), std::string("-iconic"), std::string("-sync"),
          std::string("EXIT STATUS"), std::string("calling idle function"),
          std::string("README.md")}) {
        EXPECT_NE(shown.out.find(said), std::string::npos) << "not in the page: " << said;
    }
}

TEST_F(Installed, AppStreamMetadataIsValidAndNamesTheMenuEntryAndTheVersion)
{
    const std::string metainfo = file("share/metainfo/" QUORVANE_APP_ID ".metainfo.xml");
    // Pedantic: with every hint, of which there must be none (AppStream 0.16 on Debian 12 and
    // 1.0 on 13 each know the developer in a form of their own).
    const Finished validated =
        run({"appstreamcli", "validate", "--pedantic", "--no-net", metainfo});
    EXPECT_TRUE(exitedWith(validated.status, 0)) << validated.out << validated.err;
    EXPECT_EQ(validated.out.find(':'), std::string::npos)
        << "appstreamcli has something to say: " << validated.out;
    const std::string text = readFile(metainfo);
    EXPECT_NE(text.find("<launchable type=\"desktop-id\">quorvane.desktop</launchable>"),
              std::string::npos);
    EXPECT_NE(text.find("<release version=\"" QUORVANE_VERSION "\""), std::string::npos);
    EXPECT_NE(text.find("<screenshot type=\"default\">"), std::string::npos);
}

TEST_F(Installed, DocumentsHoldTheReadmeTheLicenceAndTheChangelogOfThisVersion)
{
    EXPECT_NE(readFile(file("share/doc/quorvane/README.md")).find("# Quorvane"), std::string::npos);
    // The licence's text: LICENSE as `cmake --install` puts it, debian/copyright in the package.
    EXPECT_NE(readFile(file("share/doc/quorvane/copyright"))
                  .find("Permission is hereby granted, free of charge"),
              std::string::npos);
    const Finished changelog = run({"gzip", "-dc", file("share/doc/quorvane/changelog.gz")});
    EXPECT_TRUE(exitedWith(changelog.status, 0)) << changelog.err;
    EXPECT_EQ(changelog.out.substr(0, changelog.out.find('\n')),
              "quorvane (" QUORVANE_VERSION ") unstable; urgency=medium");
}

// scripts/package's check of a built package's Depends (check_depends in
// scripts/package-steps.sh), on packages made here with dpkg-deb around this build's program:
// Depends as dpkg-shlibdeps computes it, as the package's ${shlibs:Depends} is, passes; a
// package made without it, or with a library's package left out, installs where the libraries
// happen to be and breaks elsewhere, and must fail, naming what is missing.
struct DependsCase : NamedCase {
    // The Depends field from dpkg-shlibdeps' list: as it is, without the entries that name
    // `dropped`, or none at all.
    enum : std::uint8_t { kComputed, kDropped, kNone } depends;
    const char* dropped;
};
const DependsCase kDependsCases[] = {
    {{"ComputedByDpkgShlibdeps"}, DependsCase::kComputed, ""},
    {{"WithoutGlutsPackage"}, DependsCase::kDropped, "libglut"},
    {{"WithoutTheCLibrarysPackage"}, DependsCase::kDropped, "libc6"},
    {{"Empty"}, DependsCase::kNone, ""},
};

// The dependencies dpkg-shlibdeps computes for the program, one entry each.
std::vector<std::string> computedDepends(const std::string& folder)
{
    // dpkg-shlibdeps reads the source package's debian/control where it runs.
    std::filesystem::create_directories(folder + "/debian");
    writeFile(folder + "/debian/control",
              "Source: quorvane\n\nPackage: quorvane\nArchitecture: any\n");
    ProgramLaunch launch;
    launch.command = {"sh", "-c", R"(cd "$0" && dpkg-shlibdeps -O -e "$1")", folder,
                      QUORVANE_BINARY};
    const Finished computed = runToEnd(launch, 60s);
    EXPECT_TRUE(exitedWith(computed.status, 0)) << computed.err;
    const std::string prefix = "shlibs:Depends=";
    std::vector<std::string> entries;
    std::string line = computed.out.substr(0, computed.out.find('\n'));
    if (line.rfind(prefix, 0) != 0) {
        ADD_FAILURE() << "dpkg-shlibdeps said: " << computed.out;
        return entries;
    }
    line.erase(0, prefix.size());
    std::size_t start = 0;
    while (start <= line.size()) {
        std::size_t end = line.find(", ", start);
        if (end == std::string::npos) {
            end = line.size();
        }
        entries.push_back(line.substr(start, end - start));
        start = end + 2;
    }
    return entries;
}

// A package holding the program as usr/bin/quorvane, with `depends` as its Depends field
// (none if it is empty), made with dpkg-deb in the scratch folder.
std::string packageWith(const std::string& folder, const std::string& depends)
{
    const std::string tree = folder + "/tree";
    std::filesystem::create_directories(tree + "/DEBIAN");
    std::filesystem::create_directories(tree + "/usr/bin");
    std::filesystem::copy_file(QUORVANE_BINARY, tree + "/usr/bin/quorvane");
    writeFile(tree + "/DEBIAN/control",
              "Package: quorvane\nVersion: " QUORVANE_VERSION "\nArchitecture: all\n"
              "Maintainer: a test <test@example.org>\n" +
                  (depends.empty() ? "" : "Depends: " + depends + "\n") +
                  "Description: a package made by a test\n the program alone\n");
    std::string deb = folder + "/quorvane_" QUORVANE_VERSION "_all.deb";
    const Finished built = run({"dpkg-deb", "--root-owner-group", "--build", tree, deb});
    EXPECT_TRUE(exitedWith(built.status, 0)) << built.out << built.err;
    return deb;
}

class PackageDepends : public ::testing::TestWithParam<DependsCase> {};

TEST_P(PackageDepends, PassOnlyWhereTheyNameThePackageOfEveryLibraryTheProgramLinks)
{
    const DependsCase& testCase = GetParam();
    const std::string folder = scratchDirectory();
    std::string depends;
    std::string droppedEntries;
    if (testCase.depends != DependsCase::kNone) {
        for (const std::string& entry : computedDepends(folder)) {
            if (testCase.depends == DependsCase::kDropped &&
                entry.find(testCase.dropped) != std::string::npos) {
                droppedEntries += entry;
                continue;
            }
            depends += (depends.empty() ? "" : ", ") + entry;
        }
        ASSERT_FALSE(HasFailure());
    }
    if (testCase.depends == DependsCase::kDropped) {
        ASSERT_NE(droppedEntries, "") << "dpkg-shlibdeps named no " << testCase.dropped;
    }
    const std::string deb = packageWith(folder, depends);
    ASSERT_FALSE(HasFailure());

    const Finished checked = run({"bash", "-c",
                                  R"(source "$0/common.sh" && source "$0/package-steps.sh" &&
                                     check_depends "$1")",
                                  std::string(QUORVANE_SOURCE_DIR) + "/scripts", deb});
    if (testCase.depends == DependsCase::kComputed) {
        EXPECT_TRUE(exitedWith(checked.status, 0)) << checked.err;
        EXPECT_EQ(checked.err, "");
    } else {
        EXPECT_TRUE(exitedWith(checked.status, 1)) << checked.err;
        const std::string missing =
            testCase.depends == DependsCase::kNone ? "libglut" : testCase.dropped;
        EXPECT_NE(checked.err.find("does not depend on"), std::string::npos) << checked.err;
        EXPECT_NE(checked.err.find(missing), std::string::npos) << checked.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Packages, PackageDepends, ::testing::ValuesIn(kDependsCases), CaseName());

// The menu entry's command run as GNOME's shell runs it, in mutter's Wayland session: its Exec
// split into words and started with the session's DISPLAY, standard output ours to watch.
class MenuEntryUnderGnome : public ProgramTest {
protected:
    void SetUp() override
    {
        findInstalledTree(prefix);
        if (HasFatalFailure()) {
            return;
        }
        session = std::make_unique<WaylandSession>(Compositor::Mutter);
        connectTo(session->displayName());
        ASSERT_TRUE(waitUntilManaging(
            x->get(), [this] { return session->running(); }, 20s))
            << "mutter took no window over; its log: " << session->log();
    }

    void TearDown() override
    {
        program.reset();
        if (x) {
            x->close();
        }
        if (session) {
            const std::vector<std::string> left = session->end();
            EXPECT_TRUE(left.empty()) << "left running by the session: " << left.front();
        }
    }

    std::string prefix;
    std::unique_ptr<WaylandSession> session;
};

TEST_F(MenuEntryUnderGnome, StartsTheProgramOnPathWithItsTraceSentToDevNull)
{
    const auto exec = desktopKey(readFile(menuEntryIn(prefix)), "Exec");
    ASSERT_TRUE(exec) << "no Exec key";
    const auto arguments = execArguments(*exec);
    ASSERT_TRUE(arguments && !arguments->empty()) << "an Exec the menu cannot run: " << *exec;

    ProgramLaunch launch;
    launch.command = *arguments;
    startProgram(launch);
    ASSERT_FALSE(HasFatalFailure());
    const SavePictureOnFailure keep(firstFrame, "first-frame-from-the-menu");
    EXPECT_TRUE(holds(isFirstFrame(firstFrame)));

    // The command's own process became the program (exec), with /dev/null as standard output.
    const pid_t pid = program->process().pid();
    std::error_code error;
    const auto binary =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    EXPECT_EQ(binary, std::filesystem::path(prefix) / "bin/quorvane")
        << "the menu ran something else";
    const auto out = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/fd/1", error);
    EXPECT_EQ(out, "/dev/null") << "standard output goes elsewhere";

    closeThroughWindowManager(x->get(), window);
    const auto status = program->process().waitForExit(kStuckAfter);
    EXPECT_TRUE(exitedWith(status, 0));
    EXPECT_EQ(program->standardOutput(), "") << "the trace reached the session's log";
}

}  // namespace
