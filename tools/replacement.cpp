// Replacing a file only once its new contents are whole: a temporary file beside it, written
// through to the disk, then renamed over it (a rename within a folder takes its place at once).

#include "replacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace {

std::runtime_error failure(const std::string& what)
{
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// The permissions a new file gets: those of the file it replaces, or what the umask allows.
mode_t permissionsFor(const std::string& target)
{
    struct stat old = {};
    if (stat(target.c_str(), &old) == 0) {
        return old.st_mode & 07777;
    }
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// The file that `path` names, through symbolic links and however spelt.
std::string resolved(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target.string();
}

// A template for mkostemp: .NAME.XXXXXX beside the file.
std::string temporaryBeside(const std::string& target)
{
    const std::filesystem::path place(target);
    return (place.parent_path() / ("." + place.filename().string() + ".XXXXXX")).string();
}

}  // namespace

Replacement::Replacement(const std::string& path)
    : target_(resolved(path)), temporary_(temporaryBeside(target_)),
      fd_(mkostemp(temporary_.data(), O_CLOEXEC))
{
    if (fd_ < 0) {
        throw failure("cannot make a file beside " + path);
    }
    if (fchmod(fd_, permissionsFor(target_)) != 0) {
        const std::string why =
            "cannot set the permissions of " + temporary_ + ": " + std::strerror(errno);
        unlink(temporary_.c_str());
        close(fd_);
        throw std::runtime_error(why);
    }
}

Replacement::~Replacement()
{
    if (fd_ >= 0) {
        close(fd_);
    }
    if (!temporary_.empty()) {
        unlink(temporary_.c_str());
    }
}

void Replacement::replace()
{
    if (fsync(fd_) != 0) {
        throw failure("cannot write " + temporary_ + " through to the disk");
    }
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
        throw failure("cannot put " + temporary_ + " in the place of " + target_);
    }
    temporary_.clear();
}
