/* The floor that Quorvane is measured against: a bare C GLUT program that opens the same
 * window, draws the same frame, and on every idle turn loads the same drift translation and
 * writes and flushes the same trace line. Whatever it costs is GLUT's, Mesa's and the C
 * library's; Quorvane must add nothing measurable to it. */

#include <GL/glut.h>
#include <stdio.h>

static float driftX = 0.0f;
static float driftZ = 0.0f;

static void reshape(int width, int height)
{
    const float ratio = (float)width / (float)(height == 0 ? 1 : height);
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-(double)ratio, (double)ratio, -1.0, 1.0, 2.0, 100.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

static void display(void)
{
    glClearDepth(1.0);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glShadeModel(GL_FLAT);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glTranslatef(0.0f, 0.0f, -10.0f);
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex3f(-1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, -1.0f, 1.0f);
    glVertex3f(1.0f, 1.0f, 1.0f);
    glVertex3f(-1.0f, 1.0f, 1.0f);
    glEnd();
    glutSwapBuffers();
}

static void idle(void)
{
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(driftX, 0.0f, driftZ);
    driftX = (float)((double)driftX + 0.005);
    driftZ = (float)((double)driftZ + 0.01);
    fputs("calling idle function\n", stdout);
    fflush(stdout);
}

int main(int argc, char** argv)
{
    glutInit(&argc, argv);
    glutInitWindowSize(640, 480);
    glutInitWindowPosition(10, 10);
    glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH);
    glutCreateWindow("Quorvane");
    glutReshapeFunc(reshape);
    glutDisplayFunc(display);
    glutIdleFunc(idle);
    glClearColor(1.0f, 1.0f, 1.0f, 1.0f);
    glutMainLoop();
    return 0;
}
