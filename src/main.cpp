// Quorvane: one GLUT window with a red square in perspective on white.
//
// main describes and creates the window, registers the scene's handlers and hands the thread to
// GLUT's main loop. From there on the program runs only inside the handlers of scene.cpp.

#include "scene.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

// Opens /dev/null on any of the standard descriptors 0, 1 and 2 that the program was started
// with closed. Otherwise the X connection would take the lowest free number, say 1, and the
// trace lines would be written into the X protocol stream.
static void openClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is this one, since those below are open.
            open("/dev/null", O_RDWR);
        }
    }
}

// Ends the program by the signal it caught, as that signal would have ended it, but only once
// the system call it arrived in has returned: the signal, raised again with its default action,
// ends the process as soon as this handler returns, before any further call. A caught signal
// does not cut a write to a file short, nor a write of at most PIPE_BUF bytes to a pipe, the
// way a fatal one can; so in a file or a pipe a trace line being written is written whole. On a
// terminal it can be cut: a write that waits for the terminal to take more returns what it has
// written so far when a signal arrives, and the program ends before stdio writes the rest. That
// is also why a signal ends the program while its terminal takes nothing at all (Ctrl-S).
static void endBetweenSystemCalls(int number)
{
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// Catches the signals that end a program from a terminal (Ctrl-C, kill, a closed terminal),
// leaving any the program was started with ignored, as nohup does with SIGHUP.
static void endWholeLinesOnSignals()
{
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        if (std::signal(number, endBetweenSystemCalls) == SIG_IGN) {
            std::signal(number, SIG_IGN);
        }
    }
}
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    openClosedStandardDescriptors();
    endWholeLinesOnSignals();
#endif

    // By address, so that GLUT can take its own options (-display, -geometry, ...) out of the
    // command line.
    glutInit(&argc, argv);

    glutInitWindowSize(640, 480);    // width, height in pixels
    glutInitWindowPosition(10, 10);  // from the screen's top-left corner, in pixels
    // RGBA colour is GLUT's default (GLUT_RGBA is 0): add a back buffer and a depth buffer.
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Quorvane");

    glutReshapeFunc(onReshape);
    glutDisplayFunc(onDisplay);
    glutIdleFunc(onIdle);

    // Opaque white, the background of every frame. It is state of the window's OpenGL context,
    // which exists only since glutCreateWindow.
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);

    glutMainLoop();
    return 0;  // only if GLUT's main loop ever returns
}
