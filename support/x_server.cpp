// Private X servers and connections to them.

#include "x_server.h"

#include "files.h"
#include "pipe.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace support {

namespace {

// Reads the display number that Xvfb writes to the -displayfd pipe once its sockets exist.
std::string readDisplayNumber(int fd, std::chrono::milliseconds timeout)
{
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd request{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&request, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[32];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    if (text.find('\n') == std::string::npos) {
        throw std::runtime_error("Xvfb did not report a display number");
    }
    return text.substr(0, text.find('\n'));
}

}  // namespace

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
    displayName_ =
        ":" + readDisplayNumber(displayNumber.readEnd(), std::chrono::milliseconds(10000));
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

}  // namespace support
