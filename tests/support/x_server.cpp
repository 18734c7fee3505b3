// What tests need of an X server: a connection of their own, and waiting for things to show.

#include "x_server.h"

#include <stdexcept>
#include <thread>

namespace testing_support {

namespace {

// X errors of the test's own requests (a window that is gone, say) are answered by the calls
// that make them; they must not end the test process.
int ignoreError(Display* /*display*/, XErrorEvent* /*event*/)
{
    return 0;
}

}  // namespace

XConnection::XConnection(const std::string& displayName)
{
    XSetErrorHandler(ignoreError);
    display_ = XOpenDisplay(displayName.c_str());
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

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace testing_support
