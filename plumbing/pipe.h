// A pipe, for the output of a child or of this process, and for a child to say something on.
#pragma once

#include "descriptors.h"

#include <fcntl.h>

namespace plumbing {

// Both ends of a pipe, made with pipe2 and O_CLOEXEC (so that only the descriptors handed over
// on purpose reach a child), each closed on destruction unless closed before.
class Pipe {
public:
    // `flags` are more of pipe2's, such as O_NONBLOCK.
    explicit Pipe(int flags = 0);

    int readEnd() const { return readEnd_.get(); }
    int writeEnd() const { return writeEnd_.get(); }
    // Once a child has its copy of the write end: then only the child's keeps the pipe open for
    // writing, and the reader sees the end of it when the child closes it or ends.
    void closeWriteEnd() { writeEnd_.close(); }
    void closeReadEnd() { readEnd_.close(); }
    // Bytes written into the pipe and not read yet.
    int unread() const;

private:
    FileDescriptor readEnd_;
    FileDescriptor writeEnd_;
};

}  // namespace plumbing
