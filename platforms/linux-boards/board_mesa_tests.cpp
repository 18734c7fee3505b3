// The board's Mesa as the board's tests meet it under qemu: a real GLUT window whose OpenGL is
// drawn in this process (direct rendering, not by the X server's own GL), by a Mesa driver
// loaded from the board's library folder, and by the software renderer that GALLIUM_DRIVER
// asks for. Built only for a board (tests/CMakeLists.txt), where the other suites labelled
// `board` run under qemu in turn with llvmpipe and with softpipe.

// Google Test comes before the X headers, whose None macro breaks its own None.
#include <gtest/gtest.h>

#include "gl_window.h"
#include "program_facts.h"

#include <GL/gl.h>
#include <GL/glx.h>
#include <link.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The paths of every shared object in this process, as its loader has them.
std::vector<std::string> loadedObjects()
{
    std::vector<std::string> paths;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) {
            static_cast<std::vector<std::string>*>(data)->emplace_back(info->dlpi_name);
            return 0;
        },
        &paths);
    return paths;
}

// Mesa's drivers: under dri/ in Mesa 22 (Debian 12), in libgallium-VERSION.so in Mesa 25 (13).
// The loader names the folder /usr/lib/MULTIARCH, or /lib/MULTIARCH where / and /usr are merged.
bool isBoardMesaDriver(const std::string& path)
{
    for (const std::string folder :
         {"/usr/lib/" QUORVANE_BOARD_MULTIARCH "/", "/lib/" QUORVANE_BOARD_MULTIARCH "/"}) {
        if (path.rfind(folder + "dri/", 0) == 0 || path.rfind(folder + "libgallium-", 0) == 0) {
            return true;
        }
    }
    return false;
}

TEST(BoardMesa, DrawsInThisProcessWithTheBoardsDriverAndTheRendererAsked)
{
    const plumbing::GlWindow window(oracle::kWindowWidth, oracle::kWindowHeight);

    EXPECT_TRUE(glXIsDirect(glXGetCurrentDisplay(), glXGetCurrentContext()))
        << "drawn by the X server, not by the board's Mesa";

    std::string seen;
    bool found = false;
    for (const std::string& path : loadedObjects()) {
        found = found || isBoardMesaDriver(path);
        seen += "\n  " + path;
    }
    EXPECT_TRUE(found) << "no Mesa driver from (/usr)/lib/" QUORVANE_BOARD_MULTIARCH
                          "/dri/ or libgallium-*.so among:"
                       << seen;

    // Mesa's own default, where GALLIUM_DRIVER is unset, is llvmpipe.
    const char* asked = std::getenv("GALLIUM_DRIVER");
    const std::string wanted = asked != nullptr ? asked : "llvmpipe";
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(std::string(renderer).rfind(wanted, 0), 0U)
        << "the renderer is \"" << renderer << "\", not " << wanted;
}

}  // namespace
