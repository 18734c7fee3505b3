// The scene: a red square, 2 units across, seen in perspective on white, and its drift.
//
// The handlers meet only in OpenGL's matrix state. onReshape leaves the model-view matrix
// current and reset; onIdle leaves it current and set to the drift's translation; onDisplay
// draws with whatever model-view matrix it finds. So a frame drawn straight after a reshape
// shows the square centred, 9 units in front of the eye, and a frame drawn after an idle turn
// shows it moved right and nearer by that turn's drift.

#include "scene.h"

#include <cstdio>

// How far the square has drifted, in scene units: right along x, towards the eye along z.
// Only onIdle reads or writes them; they grow for as long as the program runs.
static float driftX = 0.0f;
static float driftZ = 0.0f;

// GLUT: on the first show and every resize. Leaves: model-view current and the identity.
void onReshape(int width, int height)
{
    // Width over height, so that one scene unit covers as many pixels across as down. A window
    // can be 0 pixels high (minimised, or dragged flat); the ratio is then taken as if it were
    // 1 pixel high, which keeps the frustum finite. The viewport keeps the size GLUT gave.
    const float ratio = static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);

    glViewport(0, 0, width, height);

    // Eye at the origin looking down -z: near plane 2 units away, far plane 100. On the near
    // plane the view spans y from -1 to 1 and x from -ratio to ratio.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-static_cast<double>(ratio), static_cast<double>(ratio), -1.0, 1.0, 2.0, 100.0);

    // onDisplay selects no matrix of its own: it draws with the one left current here.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

// GLUT: whenever the window needs repainting. Leaves: model-view times a translation by -10 in z.
void onDisplay()
{
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_FLAT);
    // The colour buffer goes to the clear colour that main sets (opaque white).
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // No glMatrixMode or glLoadIdentity here: this multiplies onto the model-view matrix that the
    // last handler left current. After a reshape that is the identity, and the square's plane
    // z = 1 lands at z = -9 in eye space. A second frame with no reshape between composes a
    // second translation and finds the square at z = -19.
    glTranslatef(0.0f, 0.0f, -10.0f);

    // Pure red, side 2, in the plane z = 1, counter-clockwise as the viewer sees it.
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex3f(-1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, 1.0f, 1.0f);
    glVertex3f(-1.0f, 1.0f, 1.0f);
    glEnd();

    // Shows the back buffer, where the frame was drawn.
    glutSwapBuffers();
}

// GLUT: whenever its event queue is empty. Leaves: model-view current, the drift's translation.
void onIdle()
{
    // Loaded, not multiplied: each turn replaces what the last frame or turn left. onDisplay
    // relies on the model-view matrix being the current one.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(driftX, 0.0f, driftZ);

    // Each step is summed in double precision and rounded to single when stored, so the float
    // error adds up turn by turn: after 100 turns driftX is 0.49999967, not 0.5.
    driftX = static_cast<float>(static_cast<double>(driftX) + 0.005);
    driftZ = static_cast<float>(static_cast<double>(driftZ) + 0.01);

    // No redisplay is asked for: the drift shows only in frames that GLUT draws by itself, when
    // the window is exposed or resized. The line is flushed at once, in one write. C's stdio
    // does this with nothing on top of it: std::cout's sentries and locale cost ~2% of the turns.
    std::fputs("calling idle function\n", stdout);
    std::fflush(stdout);
}
