// A test fixture: the real program started on a private X server, its window found and its
// first frame seen.
#pragma once

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "picture_checks.h"
#include "running_program.h"
#include "x_server.h"

#include <memory>
#include <string>

namespace testing_support {

// The program started on a private server, its window found and its first frame seen.
class ProgramOnPrivateServer : public ::testing::Test {
protected:
    void startServer(const std::string& screen = "1280x1024x24")
    {
        server = std::make_unique<PrivateXServer>(screen);
        x = std::make_unique<XConnection>(server->displayName());
    }

    // How the program learns which server to use: DISPLAY names it, or DISPLAY is unset and
    // only the launch's arguments can (GLUT's -display option).
    enum class ServerNamed { ByDisplayVariable, ByOptionOnly };

    // Starts the program on the server (started first if need be) and waits for its first frame.
    void startProgram(ProgramLaunch launch = {}, ServerNamed named = ServerNamed::ByDisplayVariable)
    {
        if (!server) {
            startServer();
        }
        if (named == ServerNamed::ByDisplayVariable) {
            launch.display = server->displayName();
        }
        program = std::make_unique<RunningProgram>(launch);
        const auto found = waitForWindow(x->get(), std::chrono::seconds(10));
        ASSERT_TRUE(found) << "no window; standard error:\n" << program->standardError();
        window = *found;
        const auto frame = waitForPicture(x->get(), window, showsRed, std::chrono::seconds(10));
        ASSERT_TRUE(frame) << "the window could not be read";
        SavePictureOnFailure keep(*frame, "waiting-for-the-first-frame");
        ASSERT_TRUE(showsRed(*frame)) << "no first frame";
        firstFrame = *frame;
    }

    // Waits until the program has written at least `lines` trace lines.
    bool waitForTraceLines(std::size_t lines)
    {
        return waitUntil([&] { return program->standardOutput().size() >= lines * kLine.size(); },
                         std::chrono::seconds(10));
    }

    static inline const std::string kLine = "calling idle function\n";
    // Destroyed in the reverse order: the program, then the connection, then the server.
    std::unique_ptr<PrivateXServer> server;
    std::unique_ptr<XConnection> x;
    std::unique_ptr<RunningProgram> program;
    Window window = 0;
    picture::Image firstFrame;
};

class RunningQuorvane : public ProgramOnPrivateServer {
protected:
    void SetUp() override { startProgram(); }
};

}  // namespace testing_support
