// What the program shows of itself, as the tools, the tests and the benchmark expect to find
// it: its window's title, size, position and display mode, the line it writes on every idle
// turn, and how its message begins when that line cannot be written. The program keeps its own
// literals; program_tests holds the real binary to these.
#pragma once

#include <GL/glut.h>

#include <string_view>

namespace oracle {

inline constexpr std::string_view kWindowTitle = "Quorvane";
inline constexpr int kWindowWidth = 640;   // pixels
inline constexpr int kWindowHeight = 480;  // pixels
inline constexpr int kWindowX = 10;        // pixels from the screen's left edge
inline constexpr int kWindowY = 10;        // pixels from the screen's top edge
// RGBA (GLUT's default) with a back buffer and a depth buffer.
inline constexpr unsigned int kDisplayMode = GLUT_DOUBLE | GLUT_DEPTH;

inline constexpr std::string_view kTraceLine = "calling idle function\n";
// On standard error, followed by the reason (strerror) and a line break; then status 1.
inline constexpr std::string_view kTraceErrorPrefix =
    "quorvane: cannot write the trace to standard output: ";

}  // namespace oracle
