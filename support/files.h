// Files the tools, the tests and the benchmark read, the executables they look up on PATH, and
// descriptors they close.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace support {

// The whole content of a file; empty if it cannot be read.
std::string readFile(const std::string& path);

// The lines in the file open as `fd` (its '\n' bytes), read a block at a time from its start,
// whatever its size; nothing if it cannot be read, or if `stopped` says so between two blocks.
std::optional<long long> countLines(int fd, const std::function<bool()>& stopped);

// The full path of an executable: `name` itself if it holds a '/', else the first match on
// PATH; nothing if there is none.
std::optional<std::string> findExecutable(const std::string& name);

// Closes `fd` if it is open, and marks it closed (-1), so that closing it again does nothing.
void closeOnce(int& fd);

}  // namespace support
