// Private X servers and connections to them.
#pragma once

#include "child_process.h"

#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace plumbing {

// An Xvfb of our own, found on PATH. Started with -displayfd, so that it picks a free display
// number itself and parallel runs never collide; ready for clients once the constructor
// returns, and stopped by its PID in the destructor. It runs in a process group of its own.
class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen = "1280x1024x24");
    ~PrivateXServer() = default;
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    // For DISPLAY or -display, such as ":3".
    const std::string& displayName() const { return displayName_; }
    pid_t pid() const { return process_->pid(); }
    // Ends the server now, as a crash or a shutdown would.
    void stop() { process_->stop(); }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string displayName_;
};

// A client connection, closed on destruction. It installs an error handler that ignores X
// errors (a window that is gone, say) instead of ending the process, as Xlib's default does.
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

}  // namespace plumbing
