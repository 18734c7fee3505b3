// The scene: a red square, 2 units across, seen in perspective on white.
//
// The handlers meet only in OpenGL's matrix state. onReshape leaves the model-view matrix
// current and reset; onDisplay draws with whatever model-view matrix it finds, so a frame drawn
// straight after a reshape shows the square centred, 9 units in front of the eye.

#include "scene.h"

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
