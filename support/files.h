// Files the tools, the tests and the benchmark read, and the executables they look up on PATH.
#pragma once

#include <optional>
#include <string>

namespace support {

// The whole content of a file; empty if it cannot be read.
std::string readFile(const std::string& path);

// The full path of an executable: `name` itself if it holds a '/', else the first match on
// PATH; nothing if there is none.
std::optional<std::string> findExecutable(const std::string& name);

}  // namespace support
