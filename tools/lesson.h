// The numbers of docs/how-it-works.md, taken from the running program: the program run under
// apitrace on a private Xvfb, resized and closed, and the GL state at chosen calls of its trace
// replayed with glretrace; and, for what a trace cannot show at a chosen moment, the scene's
// handlers called in-process on a real GLUT window. quorvane-lesson writes them into the page,
// and lesson_tests holds the committed page to them.
#pragma once

#include "frame_check.h"

#include <array>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace lesson {

using Matrix = std::array<float, 16>;  // column-major, as OpenGL stores it

// What the page shows after a handler: OpenGL's two matrices and its viewport.
struct GlState {
    Matrix projection{};
    Matrix modelView{};
    std::array<int, 4> viewport{};  // x, y, width, height, from the bottom-left corner
};

// One table of numbers on the page, between its markers:
//   <!-- numbers: NAME -->  ...TEXT...  <!-- end of numbers -->
struct Block {
    std::string name;
    std::string text;
};

// The signal that a caller's handler caught (SIGINT, SIGTERM, SIGHUP), or 0. Once it is set,
// tracedBlocks stops what it started, removes its files and throws Interrupted at its next
// wait; quorvane-lesson's handler sets it, and the tool then dies by that signal.
extern volatile std::sig_atomic_t caughtSignal;
struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted by a signal") {}
};

// The window size of the resize that the traced run makes: taller than wide.
inline constexpr int kResizedWidth = 480;
inline constexpr int kResizedHeight = 640;

// Runs `program` under `apitrace trace` on a private Xvfb: waits for its first frame and its
// 101st idle turn, resizes its window and waits for a frame at the new size, then closes the
// window, as a window manager would, so that the trace keeps every call. Returns the tables
// read from that trace: the calls from the start, and the state after the first reshape, the
// first display, idle turns 1, 2, 100 and 101, and the resize's reshape and display. Throws
// std::runtime_error saying what went wrong; everything it started is stopped, its files gone.
std::vector<Block> tracedBlocks(const std::string& program);

// Calls the scene's handlers on a real 640 x 480 GLUT window on a private Xvfb, once per
// process (the drift only advances): two displays with nothing between, a display after 100
// idle turns and one after 601. Each frame's pixels are checked against the square's box worked
// out from the matrices. Returns those tables; throws std::runtime_error if a check fails.
std::vector<Block> inProcessBlocks();

// The page's blocks, in their order. Throws std::runtime_error for a marker without its end.
std::vector<Block> blocksOf(const std::string& page);

// The page with each of its blocks' text replaced by the block of the same name in `fresh`.
// Throws std::runtime_error if the page lacks one of them, or holds one that `fresh` lacks.
std::string withBlocks(const std::string& page, const std::vector<Block>& fresh);

// Where onDisplay's square lands in the window under a state: its box in pixels, clipped to
// the viewport, or nothing, if it lies nearer than the near plane or wholly beside the view.
struct SquareOnScreen {
    bool visible = false;
    oracle::ExactBox box;  // rows from the window's top, as pictures count them
    std::string said;      // as the page says it
};
SquareOnScreen squareOnScreen(const GlState& state);

// How a state reads on the page: both matrices in rows, the viewport, and where the square
// lands: as drawn with the state's model-view matrix, or, given the matrix that a display
// multiplies onto it, where the next display will draw it.
std::string describeState(const GlState& state, const Matrix* nextDisplay = nullptr);

}  // namespace lesson
