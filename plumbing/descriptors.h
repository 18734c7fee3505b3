// Descriptors of ours: each closed once, whoever gives up on it first; plain files opened for
// reading, refusing what is not one; and reading with a deadline, so that a writer that never
// writes cannot hang its reader.
#pragma once

#include "files.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plumbing {

// A descriptor of ours, closed (closeOnce, files.h) when destroyed unless closed before.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    void close() { closeOnce(fd_); }

private:
    int fd_ = -1;
};

// A file made empty (or new) and opened for writing, to hand to a child as its output. Throws
// std::runtime_error saying why if it cannot be.
FileDescriptor createFile(const std::string& path);

// The plain file at `path`, open for reading; or, with the reason in `error`, none (-1) if it
// is not one (notAPlainFile, files.h) or cannot be opened. What is not a plain file is refused
// unopened, so that a FIFO without a writer cannot keep the caller waiting, and again once
// open, in case it took the file's place in between.
FileDescriptor openPlainFile(const std::string& path, std::string& error);

// The first `count` bytes that arrive on `fd`, read no further; fewer if the writer closes its
// end, a read fails or `timeout` passes first.
std::string readBytes(int fd, std::size_t count, std::chrono::milliseconds timeout);

// The first `count` lines that arrive on `fd`, without their line breaks; nothing if they have
// not all come when the writer closes its end, a read fails, `timeout` passes, or `gaveUp`
// (asked every 100 ms at most) says so.
std::optional<std::vector<std::string>> readLines(int fd, std::size_t count,
                                                  std::chrono::milliseconds timeout,
                                                  const std::function<bool()>& gaveUp = {});

}  // namespace plumbing
