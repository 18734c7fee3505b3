// A file's new contents, written under a temporary name beside it and put in its place only
// once they are whole: until then, and for good if that never happens, the old file stays.
#pragma once

#include <optional>
#include <string>

// The file that `path` names (through symbolic links) is the one replaced; but no link is
// followed that the kernel's protected_symlinks rule would not follow (forbiddenLink). The
// temporary file, .NAME.XXXXXX in the same folder, is made at once (so that a folder that takes
// no files fails before anything else is done), and removed on destruction unless it took the
// file's place. The new file keeps the old one's permissions; a new one gets those the umask
// allows.
class Replacement {
public:
    // Throws std::runtime_error, saying why, if a link on the way is forbidden or the temporary
    // file cannot be made.
    explicit Replacement(const std::string& path);
    ~Replacement();
    Replacement(const Replacement&) = delete;
    Replacement& operator=(const Replacement&) = delete;

    // The temporary file, open for reading and writing, and its path.
    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return temporary_; }
    // Writes the new contents through to the disk and renames them over the file; throws
    // std::runtime_error, saying why, if it cannot.
    void replace();

private:
    std::string target_;
    std::string temporary_;
    int fd_ = -1;
};

// Why a Replacement of `path` must not follow a symbolic link on the way to its file, or
// nothing: a link in a world-writable sticky folder (such as /tmp) that is owned neither by the
// one running nor by the folder's owner, since that other user may point it at any file of
// ours. It is the rule the kernel's protected_symlinks (sysctl fs.protected_symlinks) holds
// open() to, held here whatever that setting, since a replacement renames over the link's
// target rather than opening it. Links that links point to are held to it too.
std::optional<std::string> forbiddenLink(const std::string& path);

// Whether Replacements of the two paths would write one file: the same file now (a hard link,
// a symbolic link, another spelling), or, where none is there yet, the same name in the same
// folder, the folders compared by device and inode however they are reached (a relative path,
// a link to a folder, a bind mount).
bool namesOneFile(const std::string& one, const std::string& other);
