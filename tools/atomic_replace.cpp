// Replacing a file only once its new contents are whole: a temporary file beside it, written
// through to the disk, then renamed over it (a rename within a folder takes its place at once).

#include "atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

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

// The folder that holds what `path` names, as a path that open() takes.
std::filesystem::path folderOf(const std::filesystem::path& path)
{
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// Why following the link at `link`, of the status `status`, is forbidden, or nothing.
std::optional<std::string> forbiddenToFollow(const std::filesystem::path& link,
                                             const struct stat& status)
{
    struct stat folder = {};
    const bool stickyForAll = stat(folderOf(link).c_str(), &folder) == 0 &&
                              (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    if (!stickyForAll || status.st_uid == geteuid() || status.st_uid == folder.st_uid) {
        return std::nullopt;
    }
    return link.string() + " is a symbolic link of another user's (user ID " +
           std::to_string(status.st_uid) + ") in the world-writable sticky folder " +
           folderOf(link).string() +
           ": it could point anywhere, and is not followed (the kernel's protected_symlinks rule)";
}

// Where a replacement of `path` puts its file: the file that is there (its device and inode,
// no name), or where none is, its folder's device and inode and its name. Nothing if its folder
// is not there either.
struct Place {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name;
    bool operator==(const Place& other) const
    {
        return device == other.device && inode == other.inode && name == other.name;
    }
};

std::optional<Place> placeOf(const std::string& path)
{
    const std::filesystem::path target = resolved(path);
    struct stat status = {};
    if (stat(target.c_str(), &status) == 0) {
        return Place{status.st_dev, status.st_ino, ""};
    }
    if (stat(folderOf(target).c_str(), &status) == 0) {
        return Place{status.st_dev, status.st_ino, target.filename().string()};
    }
    return std::nullopt;
}

// A template for mkostemp: .NAME.XXXXXX beside the file.
std::string temporaryBeside(const std::string& target)
{
    const std::filesystem::path place(target);
    return (place.parent_path() / ("." + place.filename().string() + ".XXXXXX")).string();
}

// `path` resolved as a replacement's target; throws std::runtime_error if a link on the way is
// forbidden.
std::string targetOf(const std::string& path)
{
    if (const auto why = forbiddenLink(path)) {
        throw std::runtime_error(*why);
    }
    return resolved(path);
}

}  // namespace

std::optional<std::string> forbiddenLink(const std::string& path)
{
    // The paths still to walk: the one given, and each link's target, as the kernel walks them,
    // following at most 40 links in all.
    constexpr int kMostLinks = 40;
    int links = 0;
    std::vector<std::filesystem::path> toWalk = {path};
    while (!toWalk.empty()) {
        const std::filesystem::path walked = toWalk.back();
        toWalk.pop_back();
        std::filesystem::path prefix;
        for (const std::filesystem::path& part : walked) {
            prefix /= part;
            struct stat status = {};
            if (lstat(prefix.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
                continue;
            }
            if (auto why = forbiddenToFollow(prefix, status)) {
                return why;
            }
            if (++links > kMostLinks) {
                return path + " goes through too many symbolic links";
            }
            std::error_code error;
            const std::filesystem::path target = std::filesystem::read_symlink(prefix, error);
            if (!error) {
                toWalk.push_back(folderOf(prefix) / target);
            }
        }
    }
    return std::nullopt;
}

bool namesOneFile(const std::string& one, const std::string& other)
{
    if (one == other) {
        return true;
    }
    const auto first = placeOf(one);
    const auto second = placeOf(other);
    return first && second && *first == *second;
}

Replacement::Replacement(const std::string& path)
    : target_(targetOf(path)), temporary_(temporaryBeside(target_)),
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
