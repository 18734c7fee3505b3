// Folders made with mkdtemp, and removed again.

#include "scratch_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace plumbing {

std::string temporaryFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
}

std::string makeFolder(const std::string& parent, const std::string& prefix)
{
    // mkdtemp overwrites the six X's in place, so "/tmp" and "quorvane-" give "/tmp/quorvane-"
    // plus six characters, and the string then holds the real path.
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    return pattern;
}

ScratchFolder::ScratchFolder(const std::string& parent, const std::string& prefix)
    : path_(makeFolder(parent, prefix))
{
}

ScratchFolder::~ScratchFolder()
{
    // Given an error code, remove_all does not throw on a failed removal, which in a destructor
    // would end the process; leftovers stay.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace plumbing
