// What configuring says where a part is missing, as `cmake -S . -B BUILD` says it to a user:
// the part left out and the Debian package that brings what it lacks, as a status line; or,
// where the build asks for the tests (QUORVANE_TESTS_REQUIRED, as the test presets do), a
// configure error naming that package. Where GoogleTest is missing the tests are not built, and
// nothing is said of programs they would run.
//
// Each case configures this source tree afresh in a scratch folder, with this build's compilers,
// and makes a part unfindable: GoogleTest or libpng through CMAKE_DISABLE_FIND_PACKAGE_NAME,
// Xvfb (and every other program the tests run) by ignoring the folders programs are in.

#include <gtest/gtest.h>

#include "checks.h"
#include "program_test.h"
#include "test_files.h"

#include <chrono>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

using namespace fixtures;
using namespace std::chrono_literals;

namespace {

struct MissingPart : NamedCase {
    std::vector<std::string> hidden;  // what makes the part unfindable, as cmake's arguments
    const char* said;                 // how configuring names the part, in its status line
    const char* package;              // the Debian package it names
    bool testsBuilt;                  // whether the tests are still built without it
};

// Hides every program the tests run: the folders that hold programs are ignored.
const char* const kNoPrograms = "-DCMAKE_IGNORE_PATH=/usr/local/bin;/usr/bin;/bin";

// Without GoogleTest or libpng, the programs the tests run are missing too, as on a machine that
// has only the build's packages: nothing is to be said of them.
const MissingPart kMissingParts[] = {
    {{"GoogleTest"},
     {"-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON", kNoPrograms},
     "Not built: the tests: GoogleTest not found",
     "libgtest-dev",
     false},
    {{"Libpng"},
     {"-DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON", kNoPrograms},
     "Not built: the tools, the benchmark and the tests: X11 or libpng not found",
     "libx11-dev libpng-dev",
     false},
    {{"Xvfb"},
     {kNoPrograms},
     "Xvfb not found: the tests that start an X server will fail until it is installed",
     "xvfb",
     true},
};

// `text` with every run of spaces and line ends made one space, as CMake wraps an error's lines.
std::string oneLine(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    std::string line;
    while (words >> word) {
        line += (line.empty() ? "" : " ") + word;
    }
    return line;
}

// Configures the source tree in a new scratch folder with the part hidden, the tests asked for
// explicitly or not.
Finished configure(const MissingPart& part, bool testsRequired)
{
    ProgramLaunch launch;
    launch.command = {QUORVANE_CMAKE, "-S", QUORVANE_SOURCE_DIR, "-B",
                      scratchDirectory() + "/build"};
    // This build's own tools, which the folders a case ignores may hold.
    for (const auto& [variable, value] : {std::pair{"CMAKE_C_COMPILER", QUORVANE_C_COMPILER},
                                          std::pair{"CMAKE_CXX_COMPILER", QUORVANE_CXX_COMPILER},
                                          std::pair{"CMAKE_MAKE_PROGRAM", QUORVANE_MAKE_PROGRAM}}) {
        launch.command.push_back(std::string("-D").append(variable).append("=").append(value));
    }
    launch.command.push_back(std::string("-DQUORVANE_TESTS_REQUIRED=") +
                             (testsRequired ? "ON" : "OFF"));
    launch.command.insert(launch.command.end(), part.hidden.begin(), part.hidden.end());
    return runToEnd(launch, 120s);
}

class ConfiguringWithout : public ::testing::TestWithParam<MissingPart> {};

TEST_P(ConfiguringWithout, TheTestsRequiredIsAnErrorNamingThePackage)
{
    const MissingPart& part = GetParam();
    const Finished run = configure(part, true);
    ASSERT_TRUE(run.status) << "still configuring after 120 s";
    EXPECT_FALSE(exitedWith(run.status, 0)) << run.out;
    const std::string error = oneLine(run.err);
    EXPECT_NE(error.find("CMake Error"), std::string::npos) << run.err;
    EXPECT_NE(error.find(std::string("(Debian: apt-get install ") + part.package + ")"),
              std::string::npos)
        << run.err;
}

TEST_P(ConfiguringWithout, TheTestsOptionalIsALineNamingThePackage)
{
    const MissingPart& part = GetParam();
    const Finished run = configure(part, false);
    ASSERT_TRUE(exitedWith(run.status, 0)) << run.out << run.err;
    const std::string line =
        std::string(part.said) + " (Debian: apt-get install " + part.package + ")";
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
    // Tests that are not built cannot fail for a program they would run.
    EXPECT_EQ(run.out.find("will fail until") != std::string::npos, part.testsBuilt) << run.out;
}

INSTANTIATE_TEST_SUITE_P(MissingParts, ConfiguringWithout, ::testing::ValuesIn(kMissingParts),
                         CaseName());

}  // namespace
