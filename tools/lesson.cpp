// How the lesson's states read on the page, the handlers' states taken in-process, and the
// page's blocks. The traced run is in lesson_trace.cpp.

#include "lesson.h"

#include "frame_check.h"
#include "gl_window.h"
#include "program_facts.h"
#include "scene.h"
#include "standard_output.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lesson {

namespace {

// The shortest text that reads back as the same float: 0.49999967, 1.4999999, -10.
std::string number(float value)
{
    if (value == 0.0f) {
        return "0";  // -0 too
    }
    std::array<char, 32> text{};
    const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
    return {text.data(), result.ptr};
}

// The two matrices side by side, each in rows as written on paper, columns right-aligned.
std::string matrices(const GlState& state)
{
    const std::array<const Matrix*, 2> both = {&state.projection, &state.modelView};
    std::array<std::array<std::size_t, 4>, 2> widths{};
    for (std::size_t m = 0; m < 2; ++m) {
        for (std::size_t i = 0; i < 16; ++i) {
            widths[m][i / 4] = std::max(widths[m][i / 4], number((*both[m])[i]).size());
        }
    }
    const auto row = [&](std::size_t m, std::size_t r) {
        std::string line;
        for (std::size_t c = 0; c < 4; ++c) {
            const std::string text = number((*both[m])[c * 4 + r]);
            line += std::string(widths[m][c] + 2 - text.size(), ' ') + text;
        }
        return line;
    };
    const std::size_t left = row(0, 0).size() + 4;
    std::string out = "projection" + std::string(left - 10, ' ') + "model-view\n";
    for (std::size_t r = 0; r < 4; ++r) {
        const std::string first = row(0, r);
        out += first + std::string(left - first.size(), ' ') + row(1, r) + "\n";
    }
    return out;
}

// One decimal place, for pixel edges.
std::string pixels(double value)
{
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.1f", value);
    return text.data();
}

}  // namespace

// Where the square of onDisplay's four vertices, (+-1, +-1, 1), lands: each vertex through the
// model-view and projection matrices, divided by w and mapped onto the viewport.
SquareOnScreen squareOnScreen(const GlState& state)
{
    const auto times = [](const Matrix& m, const std::array<double, 4>& v) {
        std::array<double, 4> out{};
        for (std::size_t r = 0; r < 4; ++r) {
            for (std::size_t c = 0; c < 4; ++c) {
                out[r] += static_cast<double>(m[c * 4 + r]) * v[c];
            }
        }
        return out;
    };
    const auto [vx, vy, vw, vh] = state.viewport;
    double left = std::numeric_limits<double>::max();
    double right = std::numeric_limits<double>::lowest();
    double bottom = left;
    double top = right;
    for (const auto& [x, y] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}}) {
        const auto clip = times(state.projection, times(state.modelView, {x, y, 1.0, 1.0}));
        if (clip[3] <= 0.0 || clip[2] < -clip[3]) {
            return {false, {}, "off the view: nearer than the near plane"};
        }
        left = std::min(left, vx + (clip[0] / clip[3] + 1.0) * vw / 2.0);
        right = std::max(right, vx + (clip[0] / clip[3] + 1.0) * vw / 2.0);
        bottom = std::min(bottom, vy + (clip[1] / clip[3] + 1.0) * vh / 2.0);
        top = std::max(top, vy + (clip[1] / clip[3] + 1.0) * vh / 2.0);
    }
    if (left >= vx + vw || right <= vx || bottom >= vy + vh || top <= vy) {
        std::string side = "top or bottom";
        if (left >= vx + vw) {
            side = "right";
        } else if (right <= vx) {
            side = "left";
        }
        return {false, {}, "off the view: beyond its " + side + " edge"};
    }
    // Clipped to the viewport, in rows from the window's top, as pictures count them.
    const double height = vy + vh;
    const oracle::ExactBox box{std::max(left, double(vx)),
                               height - std::min(top, double(vy + vh)),
                               std::min(right, double(vx + vw)),
                               height - std::max(bottom, double(vy)),
                               vx + vw,
                               vy + vh};
    return {true, box,
            "columns " + pixels(box.left) + " to " + pixels(box.right) + ", rows " +
                pixels(box.top) + " to " + pixels(box.bottom) + " from the top-left corner"};
}

std::string describeState(const GlState& state, const Matrix* nextDisplay)
{
    const auto [x, y, width, height] = state.viewport;
    std::string square = "the square: " + squareOnScreen(state).said;
    if (nextDisplay != nullptr) {
        GlState drawn = state;
        for (std::size_t c = 0; c < 4; ++c) {
            for (std::size_t r = 0; r < 4; ++r) {
                float sum = 0.0f;
                for (std::size_t k = 0; k < 4; ++k) {
                    sum += state.modelView[k * 4 + r] * (*nextDisplay)[c * 4 + k];
                }
                drawn.modelView[c * 4 + r] = sum;
            }
        }
        square = "the next display draws the square: " + squareOnScreen(drawn).said;
    }
    return "```text\n" + matrices(state) + "viewport: " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels at (" + std::to_string(x) + ", " + std::to_string(y) +
           ")\n" + square + "\n```\n";
}

namespace {

// OpenGL's matrices and viewport as they stand now, read back from the current context.
GlState currentState()
{
    GlState state;
    glGetFloatv(GL_PROJECTION_MATRIX, state.projection.data());
    glGetFloatv(GL_MODELVIEW_MATRIX, state.modelView.data());
    glGetIntegerv(GL_VIEWPORT, state.viewport.data());
    return state;
}

// The state onDisplay left, after its frame is checked against the box the state gives: the
// square alone there, or nothing but white if the state puts it off the view.
Block displayed(const plumbing::GlWindow& window, const std::string& name)
{
    const GlState state = currentState();
    const auto frame = window.frame();
    if (!frame) {
        throw std::runtime_error("the GL window's frame could not be read back");
    }
    const SquareOnScreen square = squareOnScreen(state);
    const oracle::Verdict verdict =
        square.visible ? oracle::showsOnlySquareAt(*frame, square.box) : oracle::isAllWhite(*frame);
    if (!verdict.passed) {
        throw std::runtime_error("the frame of " + name + " is not where its matrices put the " +
                                 "square (" + square.said + "): " + verdict.seen);
    }
    return {name, describeState(state)};
}

void idleQuietly(int turns)
{
    const plumbing::StandardOutputTo nowhere("/dev/null");
    for (int i = 0; i < turns; ++i) {
        onIdle();
    }
}

}  // namespace

std::vector<Block> inProcessBlocks()
{
    const plumbing::GlWindow window(oracle::kWindowWidth, oracle::kWindowHeight);
    std::vector<Block> blocks;
    // As GLUT would call them if the window were exposed twice with no idle turn between.
    onReshape(oracle::kWindowWidth, oracle::kWindowHeight);
    onDisplay();
    onDisplay();
    blocks.push_back(displayed(window, "second-display"));
    // An exposure after exactly 100 idle turns, and after 601.
    onReshape(oracle::kWindowWidth, oracle::kWindowHeight);
    idleQuietly(100);
    onDisplay();
    blocks.push_back(displayed(window, "display-after-100-turns"));
    idleQuietly(501);
    onDisplay();
    blocks.push_back(displayed(window, "display-after-601-turns"));
    return blocks;
}

namespace {

const std::string kOpening = "<!-- numbers: ";
const std::string kOpeningEnd = " -->\n";
const std::string kEnd = "<!-- end of numbers -->";

// Each block's name and where its text starts and ends in the page.
struct Span {
    std::string name;
    std::size_t from = 0;
    std::size_t to = 0;
};
std::vector<Span> spansOf(const std::string& page)
{
    std::vector<Span> spans;
    for (std::size_t at = page.find(kOpening); at != std::string::npos;
         at = page.find(kOpening, at)) {
        const std::size_t nameEnd = page.find(kOpeningEnd, at);
        const std::size_t end = page.find(kEnd, at);
        if (nameEnd == std::string::npos || end == std::string::npos || end < nameEnd) {
            throw std::runtime_error("a block of numbers without its end, at byte " +
                                     std::to_string(at));
        }
        const std::size_t from = nameEnd + kOpeningEnd.size();
        spans.push_back(
            {page.substr(at + kOpening.size(), nameEnd - at - kOpening.size()), from, end});
        at = end;
    }
    return spans;
}

}  // namespace

std::vector<Block> blocksOf(const std::string& page)
{
    std::vector<Block> blocks;
    for (const Span& span : spansOf(page)) {
        blocks.push_back({span.name, page.substr(span.from, span.to - span.from)});
    }
    return blocks;
}

std::string withBlocks(const std::string& page, const std::vector<Block>& fresh)
{
    const std::vector<Span> spans = spansOf(page);
    for (const Block& block : fresh) {
        if (std::none_of(spans.begin(), spans.end(),
                         [&](const Span& span) { return span.name == block.name; })) {
            throw std::runtime_error("the page has no block of numbers named " + block.name);
        }
    }
    std::string out;
    std::size_t copied = 0;
    for (const Span& span : spans) {
        const auto block = std::find_if(fresh.begin(), fresh.end(),
                                        [&](const Block& b) { return b.name == span.name; });
        if (block == fresh.end()) {
            throw std::runtime_error("the page's block " + span.name + " is made by nothing");
        }
        out += page.substr(copied, span.from - copied) + block->text;
        copied = span.to;
    }
    return out + page.substr(copied);
}

}  // namespace lesson
