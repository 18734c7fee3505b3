// The picture of the drift, drawn by the scene's own handlers.

#include "drift_picture.h"

#include "scene.h"
#include "standard_output.h"

#include <GL/freeglut.h>  // glutStrokeString, which only freeglut has

#include <cstdio>
#include <stdexcept>
#include <string>

namespace drift {

using oracle::Image;

namespace {

// The top-left corner of a panel's cell (its label strip, with the frame below it).
struct Corner {
    int x = 0;
    int y = 0;
};
Corner cellOf(std::size_t index)
{
    const int column = static_cast<int>(index) % kColumns;
    const int row = static_cast<int>(index) / kColumns;
    return {kGap + column * (kPanelWidth + kGap),
            kGap + row * (kLabelHeight + kPanelHeight + kGap)};
}

// The rectangle of `picture` at (left, top) of the given size, as an image of its own.
Image cut(const Image& picture, int left, int top, int width, int height)
{
    Image part;
    part.width = width;
    part.height = height;
    part.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            part.pixels.push_back(picture.at(x, y));
        }
    }
    return part;
}

// Copies the top `rows` rows of `part` into `picture` at (left, top).
void paste(Image& picture, const Image& part, int left, int top, int rows)
{
    for (int y = 0; y < rows; ++y) {
        for (int x = 0; x < part.width; ++x) {
            picture.pixels[static_cast<std::size_t>(top + y) *
                               static_cast<std::size_t>(picture.width) +
                           static_cast<std::size_t>(left + x)] = part.at(x, y);
        }
    }
}

// Runs idle turns with their trace lines going nowhere.
void idleQuietly(int turns)
{
    const plumbing::StandardOutputTo nowhere("/dev/null");
    for (int i = 0; i < turns; ++i) {
        onIdle();
    }
}

Image frameOf(const plumbing::GlWindow& window)
{
    auto frame = window.frame();
    if (!frame || frame->width != kPanelWidth || frame->height != kPanelHeight) {
        throw std::runtime_error("the GL window's frame could not be read back at " +
                                 std::to_string(kPanelWidth) + "x" + std::to_string(kPanelHeight));
    }
    return *frame;
}

float channel(std::uint8_t value)
{
    return static_cast<float>(value) / 255.0f;
}

}  // namespace

Image drawPicture(const plumbing::GlWindow& window)
{
    Image picture;
    picture.width = kPictureWidth;
    picture.height = kPictureHeight;
    picture.pixels.assign(static_cast<std::size_t>(kPictureWidth) *
                              static_cast<std::size_t>(kPictureHeight),
                          kBackground);
    int turnsSoFar = 0;
    for (std::size_t i = 0; i < kTurns.size(); ++i) {
        // The frame after N idle turns, as GLUT would have it drawn on an exposure: the reshape
        // when the window was shown, N idle turns since, then the display handler. The drift
        // only advances, so each panel runs only the turns since the one before.
        onReshape(kPanelWidth, kPanelHeight);
        idleQuietly(kTurns[i] - turnsSoFar);
        turnsSoFar = kTurns[i];
        onDisplay();
        const Corner corner = cellOf(i);
        paste(picture, frameOf(window), corner.x, corner.y + kLabelHeight, kPanelHeight);

        paste(picture, drawLabel(window, std::to_string(kTurns[i]) + " idle turns"), corner.x,
              corner.y, kLabelHeight);
    }
    return picture;
}

Image drawLabel(const plumbing::GlWindow& window, const std::string& text)
{
    glPushAttrib(GL_ALL_ATTRIB_BITS);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0.0, kPanelWidth, 0.0, kLabelHeight, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();

    glViewport(0, kPanelHeight - kLabelHeight, kPanelWidth, kLabelHeight);
    glDisable(GL_DEPTH_TEST);
    glClearColor(channel(kBackground.r), channel(kBackground.g), channel(kBackground.b), 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glColor3f(channel(kLabelInk.r), channel(kLabelInk.g), channel(kLabelInk.b));
    glLineWidth(4.0f);
    // The stroke font's capitals are about 119 units high; scaled to about 45 pixels.
    const auto* letters = reinterpret_cast<const unsigned char*>(text.c_str());
    const float scale = 0.38f;
    const float width = glutStrokeLengthf(GLUT_STROKE_ROMAN, letters) * scale;
    glTranslatef((static_cast<float>(kPanelWidth) - width) / 2.0f, 16.0f, 0.0f);
    glScalef(scale, scale, 1.0f);
    glutStrokeString(GLUT_STROKE_ROMAN, letters);
    glutSwapBuffers();

    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glPopAttrib();
    return cut(frameOf(window), 0, 0, kPanelWidth, kLabelHeight);
}

Image panelOf(const Image& picture, std::size_t index)
{
    const Corner corner = cellOf(index);
    return cut(picture, corner.x, corner.y + kLabelHeight, kPanelWidth, kPanelHeight);
}

Image labelOf(const Image& picture, std::size_t index)
{
    const Corner corner = cellOf(index);
    return cut(picture, corner.x, corner.y, kPanelWidth, kLabelHeight);
}

}  // namespace drift
