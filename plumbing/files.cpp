// Reading a whole file, counting the lines of a large one, telling a plain file from the rest,
// looking an executable up on PATH, and closing a descriptor once.

#include "files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace plumbing {

std::string readFile(const std::string& path)
{
    const std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<long long> countLines(int fd, const std::function<bool()>& stopped)
{
    std::array<char, 1 << 16> block{};
    long long lines = 0;
    for (off_t at = 0;;) {
        const ssize_t got = pread(fd, block.data(), block.size(), at);
        if (stopped()) {
            return std::nullopt;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::nullopt;
        }
        if (got == 0) {
            return lines;
        }
        lines += std::count(block.begin(), block.begin() + got, '\n');
        at += got;
    }
}

namespace {

// Why a file of this mode is not a plain file, or nothing if it is one.
std::optional<std::string> notPlain(mode_t mode)
{
    if (S_ISREG(mode)) {
        return std::nullopt;
    }
    if (S_ISDIR(mode)) {
        return "not a file but a folder";
    }
    if (S_ISFIFO(mode)) {
        return "not a file but a pipe or FIFO";
    }
    if (S_ISCHR(mode)) {
        return "not a file but a device (a terminal, say)";
    }
    return S_ISSOCK(mode) ? "not a file but a socket" : "not a file but a device";
}

}  // namespace

std::optional<std::string> notAPlainFile(const std::string& path)
{
    struct stat file = {};
    return stat(path.c_str(), &file) == 0 ? notPlain(file.st_mode) : std::nullopt;
}

std::optional<std::string> notAPlainFile(int fd)
{
    struct stat file = {};
    return fstat(fd, &file) == 0 ? notPlain(file.st_mode) : std::nullopt;
}

std::optional<std::string> findExecutable(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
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
        fd = -1;
    }
}

}  // namespace plumbing
