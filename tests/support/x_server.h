// What tests need of an X server: a connection of their own, and waiting for things to show.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "private_x_server.h"

#include <X11/Xlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace testing_support {

using process::PrivateXServer;

// A client connection of the test's own, closed on destruction. It installs an error handler
// that ignores X errors instead of ending the test process, as Xlib's default one would.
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
