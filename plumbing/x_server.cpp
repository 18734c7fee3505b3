// Private X servers and connections to them.

#include "x_server.h"

#include "descriptors.h"
#include "files.h"
#include "pipe.h"

#include <chrono>
#include <stdexcept>

namespace plumbing {

PrivateXServer::PrivateXServer(const std::string& screen)
{
    const auto xvfb = findExecutable("Xvfb");
    if (!xvfb) {
        throw std::runtime_error("no Xvfb on PATH (Debian: apt-get install xvfb)");
    }
    Pipe displayNumber;
    ChildOptions options;
    options.argv = {*xvfb, "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen,
                    // Else Xvfb resets when its last client leaves, refusing clients meanwhile.
                    "-noreset"};
    options.extraDescriptors = {{displayNumber.writeEnd(), 3}};
    // Out of the caller's process group, so that Ctrl-C or a closed terminal, which signal that
    // whole group, reach the caller alone: the server must outlive the clients that the caller
    // still has to stop, or their connections break and Xlib ends them with status 1.
    options.newProcessGroup = true;
    process_ = std::make_unique<ChildProcess>(options);
    displayNumber.closeWriteEnd();
    // Xvfb writes the display number it picked, and a line break, once its sockets exist.
    const auto number = readLines(displayNumber.readEnd(), 1, std::chrono::milliseconds(10000));
    if (!number) {
        throw std::runtime_error("Xvfb did not report a display number");
    }
    // It closes its end straight after, and only then is its start over: wait for the pipe's
    // end, so that nobody looking at the server's descriptors catches it in between.
    readBytes(displayNumber.readEnd(), 1, std::chrono::milliseconds(10000));
    displayName_ = ":" + number->front();
}

namespace {

int ignoreError(Display* /*display*/, XErrorEvent* /*event*/)
{
    return 0;
}

Display* openIgnoringErrors(const std::string& displayName)
{
    XSetErrorHandler(ignoreError);
    return XOpenDisplay(displayName.c_str());
}

}  // namespace

XConnection::XConnection(const std::string& displayName) : display_(openIgnoringErrors(displayName))
{
    if (display_ == nullptr) {
        throw std::runtime_error("cannot open X display " + displayName);
    }
}

XConnection::~XConnection()
{
    close();
}

void XConnection::close()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

}  // namespace plumbing
