// Reading a whole file, looking an executable up on PATH, and closing a descriptor once.

#include "files.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace support {

std::string readFile(const std::string& path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that is empty or did not open gives no characters; that sets failbit on `text`,
    // throws nothing, and leaves the result empty.
    text << in.rdbuf();
    return text.str();
}

std::optional<std::string> findExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        // Not checked: the file may not exist.
        return name;
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        // An empty entry means the current folder: PATH ":/bin" tries "./name", then "/bin/name".
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

void closeOnce(int& fd)
{
    if (fd >= 0) {
        close(fd);
        // The system may reuse the number, so a second close could hit another file.
        fd = -1;
    }
}

}  // namespace support
