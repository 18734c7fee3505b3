// A private X server (Xvfb) for one test process, and what tests need of it.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "child_process.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

// Xvfb on a display number of its own choosing (-displayfd), so that parallel tests never
// collide. It is started in the constructor, ready for clients once that returns, and stopped
// by its PID in the destructor.
class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen = "1280x1024x24");
    ~PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // For DISPLAY or -display, such as ":3".
    const std::string& displayName() const { return displayName_; }
    // Ends the server now, as a crash or a shutdown would.
    void stop() { process_->stop(); }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string displayName_;
};

// A client connection of the test's own, closed on destruction. It installs an error handler
// that records X errors instead of ending the test process, as Xlib's default one would.
class XConnection {
public:
    explicit XConnection(const std::string& displayName);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* get() const { return display_; }
    // Closes the connection now: before its server goes away, or Xlib would end this process.
    void close();

private:
    Display* display_ = nullptr;
};

// Polls `condition` every 10 ms until it holds or `timeout` has passed; returns whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace testing_support
