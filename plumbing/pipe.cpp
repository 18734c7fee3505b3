// A pipe whose ends close themselves.

#include "pipe.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace plumbing {

Pipe::Pipe(int flags)
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC | flags) != 0) {
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    }
    // pipe2 stores the read end first and the write end second; from here the members own both.
    readEnd_ = FileDescriptor(fds[0]);
    writeEnd_ = FileDescriptor(fds[1]);
}

int Pipe::unread() const
{
    // Stays zero if the ioctl fails, so the caller then sees an empty pipe.
    int bytes = 0;
    ioctl(readEnd_.get(), FIONREAD, &bytes);
    return bytes;
}

}  // namespace plumbing
