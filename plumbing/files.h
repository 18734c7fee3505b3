// Files the tools, the tests and the benchmark read, whether a file is a plain one, the
// executables they look up on PATH, and descriptors they close.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace plumbing {

// The whole content of a file; empty if it cannot be read.
std::string readFile(const std::string& path);

// The lines in the file open as `fd` (its '\n' bytes), read a block at a time from its start,
// whatever its size; nothing if it cannot be read, or if `stopped` says so between two blocks.
std::optional<long long> countLines(int fd, const std::function<bool()>& stopped);

// Why what is at `path`, or the file open as `fd`, is not a plain file: "not a file but a
// folder", "... a pipe or FIFO", "... a device (a terminal, say)"; nothing if it is one, or if
// nothing is at `path`. The tools read and replace plain files only: opening a FIFO waits for a
// writer, a device's output may never end, and neither can be replaced by a file.
std::optional<std::string> notAPlainFile(const std::string& path);
std::optional<std::string> notAPlainFile(int fd);

// The full path of an executable: `name` itself if it holds a '/', else the first match on
// PATH; nothing if there is none.
std::optional<std::string> findExecutable(const std::string& name);

// Closes `fd` if it is open, and marks it closed (-1), so that closing it again does nothing.
void closeOnce(int& fd);

}  // namespace plumbing
