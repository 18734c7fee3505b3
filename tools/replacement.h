// A file's new contents, written under a temporary name beside it and put in its place only
// once they are whole: until then, and for good if that never happens, the old file stays.
#pragma once

#include <string>

// The file that `path` names (through symbolic links) is the one replaced. The temporary file,
// .NAME.XXXXXX in the same folder, is made at once (so that a folder that takes no files fails
// before anything else is done), and removed on destruction unless it took the file's place.
// The new file keeps the old one's permissions; a new one gets those the umask allows.
class Replacement {
public:
    // Throws std::runtime_error, saying why, if the temporary file cannot be made.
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
