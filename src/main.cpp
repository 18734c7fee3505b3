// Quorvane: one GLUT window with a red square in perspective on white.
//
// main describes and creates the window, registers the scene's handlers and hands the thread to
// GLUT's main loop. From there on the program runs only inside the handlers of scene.cpp.

#include "scene.h"

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

// Opens /dev/null on any of the standard descriptors 0, 1 and 2 that the program was started
// with closed. Otherwise the X connection would take the lowest free number, say 1, and the
// trace lines would be written into the X protocol stream.
static void openClosedStandardDescriptors()
{
#if !defined(_WIN32)
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // open() returns the lowest free descriptor: this one, since those below are open.
            // It stays open for the life of the process.
            open("/dev/null", O_RDWR);
        }
    }
#endif
}

int main(int argc, char** argv)
{
    openClosedStandardDescriptors();

    // By address, so that GLUT can take its own options (-display, -geometry, ...) out of the
    // command line.
    glutInit(&argc, argv);

    glutInitWindowSize(640, 480);    // width, height in pixels
    glutInitWindowPosition(10, 10);  // from the screen's top-left corner, in pixels
    // RGBA colour is GLUT's default (GLUT_RGBA is 0): add a back buffer and a depth buffer.
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Quorvane");

    // None of these is called before glutMainLoop.
    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutIdleFunc(onIdle);

    // Opaque white, the background of every frame. It is state of the window's OpenGL context,
    // which exists only since glutCreateWindow.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);

    glutMainLoop();
    return 0;  // only if GLUT's main loop ever returns
}
