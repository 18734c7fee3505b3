// Descriptors closed once, plain files opened for reading, and descriptors read with poll
// until a deadline.

#include "descriptors.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace plumbing {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileDescriptor createFile(const std::string& path)
{
    FileDescriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    }
    return file;
}

FileDescriptor openPlainFile(const std::string& path, std::string& error)
{
    if (const auto why = notAPlainFile(path)) {
        error = *why;
        return {};
    }
    // Not waiting for a FIFO's writer, nor taking a terminal as the controlling one, should
    // one have come in the file's place; reading a plain file does not heed O_NONBLOCK.
    FileDescriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (file.get() < 0) {
        error = std::strerror(errno);
        return {};
    }
    if (const auto why = notAPlainFile(file.get())) {
        error = *why;
        return {};
    }
    return file;
}

namespace {

// Appends what arrives on `fd` to `text`, at most `most(text)` bytes at a time, until that is 0,
// the writer closes its end, a read fails, the time is up or `gaveUp` says so.
void readWhile(int fd, std::string& text,
               const std::function<std::size_t(const std::string&)>& most,
               std::chrono::milliseconds timeout, const std::function<bool()>& gaveUp)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::array<char, 4096> buffer{};
    for (std::size_t wanted = most(text); wanted > 0; wanted = most(text)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || (gaveUp && gaveUp())) {
            return;
        }
        pollfd ready{fd, POLLIN, 0};
        const int polled =
            poll(&ready, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        if (polled < 0 && errno != EINTR) {
            return;
        }
        if (polled <= 0) {
            continue;
        }
        const ssize_t got = read(fd, buffer.data(), std::min(wanted, buffer.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return;  // the end, or a terminal whose other side has gone (EIO)
        }
        text.append(buffer.data(), static_cast<std::size_t>(got));
    }
}

std::size_t lineBreaks(const std::string& text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

std::string readBytes(int fd, std::size_t count, std::chrono::milliseconds timeout)
{
    std::string text;
    readWhile(fd, text, [&](const std::string& got) { return count - got.size(); }, timeout, {});
    return text;
}

std::optional<std::vector<std::string>> readLines(int fd, std::size_t count,
                                                  std::chrono::milliseconds timeout,
                                                  const std::function<bool()>& gaveUp)
{
    std::string text;
    constexpr std::size_t kBlock = 4096;
    readWhile(
        fd, text, [&](const std::string& got) { return lineBreaks(got) < count ? kBlock : 0; },
        timeout, gaveUp);
    if (lineBreaks(text) < count) {
        return std::nullopt;
    }
    std::vector<std::string> lines;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

}  // namespace plumbing
