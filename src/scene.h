// The scene: a red square, 2 units across, in perspective on white, and the idle drift that
// moves it. main.cpp registers the three handlers with GLUT; from then on GLUT calls them, one
// at a time, from its main loop.
//
// The handlers hand each other nothing but OpenGL's matrix state, as each one's comment says.
// onDisplay selects and resets no matrix: it draws with whatever model-view matrix the handler
// before it left. So a frame drawn straight after a reshape shows the square centred, 9 units in
// front of the eye, and a frame drawn after an idle turn shows it moved by that turn's drift.
#pragma once

// GLUT's header, which brings OpenGL's own, lives under GLUT/ on macOS and under GL/ elsewhere.
// On Windows it also routes glutInit and glutCreateWindow to the entry points that take the
// process's exit routine, so the calls are written plainly.
#ifdef __APPLE__
#include <GLUT/glut.h>
#else
#include <GL/glut.h>
#endif

// GLUT calls it when the window is first shown and on every size change, with the new size of
// the drawing area in pixels. It replaces the projection with a perspective frustum that keeps
// a scene unit as many pixels across as down, and leaves the model-view matrix current and set
// to the identity.
void onReshape(int width, int height);

// GLUT calls it whenever the window must be repainted. It multiplies a translation by 10 units
// into the screen onto the current (model-view) matrix and leaves it so, draws the square there
// and swaps the buffers.
void onDisplay();

// GLUT calls it whenever its event queue is empty. It loads the translation by the current
// drift into the model-view matrix and leaves that current, for the next frame; advances the
// drift by 0.005 to the right and 0.01 towards the eye; and writes one trace line to standard
// output, flushed at once. If the line cannot be written it says why on standard error and
// ends the program with status 1.
void onIdle();
