// Folders of our own for what the tools, the tests and the benchmark write as they go.
#pragma once

#include <string>

namespace plumbing {

// TMPDIR, or /tmp where it is unset or empty.
std::string temporaryFolder();

// A new folder of our own, `parent`/`prefix` and six characters mkdtemp picks, mode 700. Throws
// std::runtime_error saying why if it cannot be made.
std::string makeFolder(const std::string& parent, const std::string& prefix);

// Such a folder, removed with all it holds when destroyed, however the caller leaves.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& parent = temporaryFolder(),
                           const std::string& prefix = "quorvane-");
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace plumbing
