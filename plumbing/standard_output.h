// Standard output pointed elsewhere for a while: for calling the idle handler in-process,
// with its trace lines going to a pipe of the caller's, or nowhere.
#pragma once

namespace plumbing {

// Points descriptor 1 at `fd` (or at the file `path`, opened for writing) until destroyed,
// then puts the old one back. stdout's buffer is flushed at both ends, so each line goes where
// standard output pointed when it was written. Throws std::runtime_error if it cannot.
class StandardOutputTo {
public:
    explicit StandardOutputTo(int fd);
    explicit StandardOutputTo(const char* path);
    ~StandardOutputTo();
    StandardOutputTo(const StandardOutputTo&) = delete;
    StandardOutputTo& operator=(const StandardOutputTo&) = delete;

private:
    int saved_;
};

}  // namespace plumbing
