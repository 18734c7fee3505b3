// The picture of the drift, docs/drift.png, and quorvane-drift, which makes it: each panel is
// the frame the program draws after its number of idle turns. Checked both in a picture made
// now by the tool and in the one committed beside the README.

#include <gtest/gtest.h>

#include "checks.h"
#include "drift_picture.h"
#include "files.h"
#include "gl_window.h"
#include "program_test.h"
#include "test_files.h"

#include <sys/wait.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

using namespace fixtures;
using namespace oracle;
using namespace plumbing;
using namespace std::chrono_literals;

namespace {

// Where a panel's square should be after N idle turns: the last turn drew it translated by the
// drift of the N - 1 before it.
ExactBox squareAfter(int turns)
{
    // The clamp keeps the count of advances from going below zero: 0 turns and 1 turn both give 0
    // advances, so the square is where the first frame has it, while 5 turns give 4.
    return squareAfterAdvances(drift::kPanelWidth, drift::kPanelHeight, std::max(turns - 1, 0));
}

struct PictureSource : NamedCase {
    bool makeNow;  // run quorvane-drift now, else read the committed docs/drift.png
};

// Each test below runs once per source and sees only `picture`, so the same checks hold for both.
// A fatal failure in SetUp keeps the test body from running, so no body meets an unfilled picture.
class DriftPicture : public ::testing::TestWithParam<PictureSource> {
protected:
    void SetUp() override
    {
        std::string path = std::string(QUORVANE_SOURCE_DIR) + "/docs/drift.png";
        if (GetParam().makeNow) {
            // Written to the scratch folder, so that the run does not replace the committed
            // picture, which the other source reads.
            path = scratchDirectory() + "/drift.png";
            ProgramLaunch launch;
            launch.command = {QUORVANE_DRIFT, path};
            const Finished tool = runToEnd(launch, 60s);
            // Both ASSERTs return from SetUp, so the file is read only after the tool has ended
            // with status 0. A wrong line on standard output is recorded too, but the picture is
            // still read and checked.
            ASSERT_TRUE(tool.status) << "quorvane-drift did not end within 60 s";
            ASSERT_TRUE(exitedWith(tool.status, 0)) << ", standard error:\n" << tool.err;
            EXPECT_EQ(tool.out, "picture: " + path + "\n");
        }
        std::string error;
        const auto image = readPng(path, error);
        ASSERT_TRUE(image) << path << ": " << error;
        picture = *image;
    }

    Image picture;
};

TEST_P(DriftPicture, ShowsTheSquareMovingRightAndGrowingUntilItHasLeftTheView)
{
    ASSERT_EQ(picture.width, drift::kPictureWidth);
    ASSERT_EQ(picture.height, drift::kPictureHeight);

    // These starting values are never compared: the first panel skips the comparison, and each
    // panel but the last then leaves its own box here.
    PixelBox before{-1, 0, -1, 0};
    for (std::size_t i = 0; i < drift::kTurns.size(); ++i) {
        const int turns = drift::kTurns[i];
        SCOPED_TRACE(std::to_string(turns) + " idle turns");
        const Image panel = drift::panelOf(picture, i);
        const SavePictureOnFailure keep(panel, std::to_string(turns) + "-turns");
        // The last panel must be white, so it has no red box to compare with the one before;
        // `continue` skips those checks.
        if (i + 1 == drift::kTurns.size()) {
            EXPECT_TRUE(holds(isAllWhite(panel))) << "the last panel should be empty";
            continue;
        }
        EXPECT_TRUE(holds(showsOnlySquareAt(panel, squareAfter(turns))));
        const PixelBox box = summarise(panel).redBox;
        if (i > 0) {
            // Both comparisons are strict, so neighbouring entries of kTurns must ascend and lie
            // far enough apart to move the left edge and change the height in pixels.
            EXPECT_GT(box.left, before.left) << "not further right than the panel before";
            EXPECT_GT(box.height(), before.height()) << "not larger than the panel before";
        }
        before = box;
    }
    EXPECT_TRUE(holds(isFirstFrame(drift::panelOf(picture, 0))));
}

TEST_P(DriftPicture, LabelsEachPanelWithADifferentText)
{
    for (std::size_t i = 0; i < drift::kTurns.size(); ++i) {
        const Image label = drift::labelOf(picture, i);
        const SavePictureOnFailure keep(label, "label-" + std::to_string(i));
        // Exact equality leaves no room for blended shades: one antialiased pixel at a letter's
        // edge would fail this.
        EXPECT_TRUE(std::all_of(
            label.pixels.begin(), label.pixels.end(),
            [](Rgb pixel) { return pixel == drift::kBackground || pixel == drift::kLabelInk; }))
            << "label " << i << " holds colours other than its ink and background";
        // A label of background alone would pass the check above, hence the count of ink; exactly
        // 500 pixels still fails.
        EXPECT_GT(std::count(label.pixels.begin(), label.pixels.end(), drift::kLabelInk), 500)
            << "label " << i << " is (nearly) empty";
        // Comparing only with earlier labels meets each pair once: label 2 is held against 0 and
        // 1, label 0 against none.
        for (std::size_t j = 0; j < i; ++j) {
            EXPECT_FALSE(label == drift::labelOf(picture, j))
                << "labels " << j << " and " << i << " are the same";
        }
    }
}

// Each label drawn on its own, in this process, with the text it should have: the number of idle
// turns its panel was drawn after, which ShowsTheSquareMoving... checks in the panel itself.
TEST_P(DriftPicture, LabelsEachPanelWithTheTurnsItWasDrawnAfter)
{
    const GlWindow window(drift::kPanelWidth, drift::kPanelHeight);
    for (std::size_t i = 0; i < drift::kTurns.size(); ++i) {
        const std::string text = std::to_string(drift::kTurns[i]) + " idle turns";
        const Image label = drift::labelOf(picture, i);
        const Image expected = drift::drawLabel(window, text);
        if (!(label == expected)) {
            // Both pictures are in scope when the failure is recorded. ADD_FAILURE does not end
            // the test, so the remaining labels are still compared.
            const SavePictureOnFailure keepLabel(label, "label-" + std::to_string(i));
            const SavePictureOnFailure keepExpected(expected,
                                                    "label-" + std::to_string(i) + "-expected");
            ADD_FAILURE() << "label " << i << " does not say \"" << text << "\"";
        }
    }
}

const PictureSource kSources[] = {
    {{"MadeNowByTheTool"}, true},
    {{"CommittedBesideTheReadme"}, false},
};

INSTANTIATE_TEST_SUITE_P(Sources, DriftPicture, ::testing::ValuesIn(kSources), CaseName());

TEST(DriftTool, RefusesAWrongCommandLineAndLeavesTheOutputAlone)
{
    const std::string output = scratchDirectory() + "/kept.png";
    // The file exists beforehand, so a tool that opened its output before checking its arguments
    // would be caught by the changed content.
    writeFile(output, "not a picture");
    // No argument, one too many, and a single one that is an option, not a path. The second case
    // names the kept file twice, so writing to either argument would show.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {output, output}, {"--help"}}) {
        ProgramLaunch launch;
        launch.command = {QUORVANE_DRIFT};
        launch.command.insert(launch.command.end(), arguments.begin(), arguments.end());
        const Finished tool = runToEnd(launch, 10s);
        EXPECT_TRUE(exitedWith(tool.status, 2));
        EXPECT_NE(tool.err.find("usage: quorvane-drift OUTPUT.png"), std::string::npos) << tool.err;
    }
    EXPECT_EQ(readFile(output), "not a picture");
}

TEST(DriftTool, SaysWhyWhenItCannotWrite)
{
    const std::string folder = scratchDirectory();
    // The parent folder is missing, so opening the file fails whatever the user's permissions are.
    const std::string output = folder + "/no-such-folder/drift.png";
    ProgramLaunch launch;
    launch.command = {QUORVANE_DRIFT, output};
    const Finished tool = runToEnd(launch, 60s);
    // Status 1 sets a failed write apart from the 2 of a wrong command line.
    EXPECT_TRUE(exitedWith(tool.status, 1));
    EXPECT_NE(tool.err.find("cannot write " + output), std::string::npos) << tool.err;
    // The `picture:` line announces a written file, so it must not appear here.
    EXPECT_EQ(tool.out, "");
}

}  // namespace
