// A private X server (Xvfb) on a display number of its own choosing, for one test process or
// one benchmark run.
#pragma once

#include "child_process.h"

#include <memory>
#include <string>

namespace process {

// Xvfb started with -displayfd, so that parallel runs never collide on a display number. It is
// started in the constructor, ready for clients once that returns, and stopped by its PID in
// the destructor.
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

}  // namespace process
