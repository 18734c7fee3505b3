// Standard output pointed elsewhere for a while.

#include "standard_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace plumbing {

StandardOutputTo::StandardOutputTo(int fd) : saved_(dup(1))
{
    std::fflush(stdout);
    if (saved_ < 0 || dup2(fd, 1) != 1) {
        // The destructor does not run when a constructor throws, so the saved copy is closed here.
        if (saved_ >= 0) {
            close(saved_);
        }
        throw std::runtime_error("cannot point standard output elsewhere");
    }
}

StandardOutputTo::StandardOutputTo(const char* path) : saved_(dup(1))
{
    std::fflush(stdout);
    // Without O_CREAT the path must already exist. O_CLOEXEC does not carry over to dup2's copy,
    // so children still inherit descriptor 1.
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    const bool moved = saved_ >= 0 && fd >= 0 && dup2(fd, 1) == 1;
    if (fd >= 0) {
        close(fd);
    }
    if (!moved) {
        if (saved_ >= 0) {
            close(saved_);
        }
        throw std::runtime_error(std::string("cannot point standard output at ") + path);
    }
}

StandardOutputTo::~StandardOutputTo()
{
    // Has to precede dup2, or buffered text would come out on the restored output.
    std::fflush(stdout);
    dup2(saved_, 1);
    close(saved_);
}

}  // namespace plumbing
