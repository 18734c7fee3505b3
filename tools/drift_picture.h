// The picture of the drift: the frames the program would draw after 0, 100, ... 601 idle turns,
// each as the handlers draw it on a real 640 x 480 window, labelled and laid out side by side,
// two rows of four. quorvane-drift makes it; the tests read it back panel by panel.
#pragma once

#include "gl_window.h"
#include "picture.h"
#include "program_facts.h"

#include <array>
#include <cstddef>
#include <string>

namespace drift {

// After how many idle turns each panel's frame is drawn, in the order they are laid out.
inline constexpr std::array<int, 8> kTurns = {0, 100, 200, 300, 400, 500, 600, 601};

inline constexpr int kPanelWidth = oracle::kWindowWidth;
inline constexpr int kPanelHeight = oracle::kWindowHeight;
inline constexpr int kColumns = 4;
inline constexpr int kLabelHeight = 72;  // the strip above each panel that holds its label
inline constexpr int kGap = 16;          // around and between the cells
inline constexpr int kRows = (static_cast<int>(kTurns.size()) + kColumns - 1) / kColumns;
inline constexpr int kPictureWidth = kColumns * (kPanelWidth + kGap) + kGap;
inline constexpr int kPictureHeight = kRows * (kLabelHeight + kPanelHeight + kGap) + kGap;

// The gaps and the label strips; the labels are drawn in black on it.
inline constexpr oracle::Rgb kBackground{208, 208, 208};
inline constexpr oracle::Rgb kLabelInk{0, 0, 0};

// Draws every panel with the scene's handlers on `window`, which must be 640 x 480 and freshly
// made: the drift lives in the scene's file-scope state, starts at 0 and only advances, so this
// can be done once per process. The idle turns' trace goes to /dev/null meanwhile. Throws
// std::runtime_error if a frame cannot be read back.
oracle::Image drawPicture(const plumbing::GlWindow& window);

// A label strip as the picture has it: `text` centred in GLUT's stroke font, in black on the
// background colour, drawn in the top kLabelHeight rows of `window` (640 x 480) and read back
// from there. Everything it changes in OpenGL's state is put back; throws std::runtime_error if
// the frame cannot be read back.
oracle::Image drawLabel(const plumbing::GlWindow& window, const std::string& text);

// One panel's frame, and its label strip, cut out of the picture.
oracle::Image panelOf(const oracle::Image& picture, std::size_t index);
oracle::Image labelOf(const oracle::Image& picture, std::size_t index);

}  // namespace drift
