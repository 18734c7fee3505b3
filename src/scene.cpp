// The scene's handlers and the drift; scene.h says when GLUT calls each and what it leaves.

#include "scene.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// How far the square has drifted, in scene units: right along x, towards the eye along z.
static float driftX = 0.0f;
static float driftZ = 0.0f;

void onReshape(int width, int height)
{
    // A window can be 0 pixels high (minimised, or dragged flat); the ratio is then taken as if
    // it were 1 pixel high, which keeps the frustum finite.
    const float ratio = static_cast<float>(width) / static_cast<float>(height == 0 ? 1 : height);

    glViewport(0, 0, width, height);

    // Near plane 2 units from the eye, far plane 100. On the near plane the view spans y from
    // -1 to 1 and x from -ratio to ratio.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-static_cast<double>(ratio), static_cast<double>(ratio), -1.0, 1.0, 2.0, 100.0);

    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void onDisplay()
{
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    // On the identity this puts the square's plane, z = 1, at z = -9 in eye space. A second
    // frame with no reshape or idle turn between composes a second one: z = -19.
    glTranslatef(0.0f, 0.0f, -10.0f);

    // Counter-clockwise as the viewer sees it.
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex3f(-1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, 1.0f, 1.0f);
    glVertex3f(-1.0f, 1.0f, 1.0f);
    glEnd();

    glutSwapBuffers();
}

void onIdle()
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(driftX, 0.0f, driftZ);

    // Each sum is formed in double and rounded to float when stored, so the rounding error adds
    // up turn by turn: after 100 turns driftX is 0.49999967, not 0.5.
    driftX = static_cast<float>(static_cast<double>(driftX) + 0.005);
    driftZ = static_cast<float>(static_cast<double>(driftZ) + 0.01);

    // No redisplay is asked for: the drift shows only in frames that GLUT draws by itself.
    // fputs and fflush together make one write of the whole line: fflush makes it, or on a
    // terminal fputs does, so both results count.
    if (std::fputs("calling idle function\n", stdout) == EOF || std::fflush(stdout) == EOF) {
        // A full disk, say, or a pipe whose reader has gone while SIGPIPE is ignored.
        std::fprintf(stderr, "quorvane: cannot write the trace to standard output: %s\n",
                     std::strerror(errno));
        std::exit(1);
    }
}
