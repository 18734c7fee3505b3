// The scene's three GLUT handlers: the viewport and projection, one frame, and the idle drift.
//
// main.cpp registers them with GLUT; from then on GLUT calls them, one at a time, from its main
// loop. They hand each other nothing but the OpenGL context's matrix state.
#pragma once

// GLUT's header, which brings OpenGL's own, lives under GLUT/ on macOS and under GL/ elsewhere.
// On Windows it also routes glutInit and glutCreateWindow to the entry points that take the
// process's exit routine, so the calls here are written plainly.
#if defined(__APPLE__)
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif

// Called by GLUT when the window is first shown and on every size change, with the new size of
// the drawing area in pixels. Leaves the model-view matrix current and set to the identity.
void onReshape(int width, int height);

// Called by GLUT whenever the window must be repainted. Multiplies a translation onto the
// current (model-view) matrix, draws the red square and swaps the buffers.
void onDisplay();

// Called by GLUT whenever its event queue is empty. Loads the translation by the current drift
// into the model-view matrix (left current) for the next frame, advances the drift and writes
// one trace line to standard output.
void onIdle();
