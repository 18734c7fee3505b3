// Judging a trace as it comes: each byte compared with the trace line, the first line that
// differs kept to be shown.

#include "trace_lines.h"

#include "program_facts.h"

#include <algorithm>
#include <cstdio>

namespace oracle {

namespace {

// How much of a bad line a message shows.
constexpr std::size_t kShownBytes = 60;

// The bytes as a C string literal would show them, so that a CR or a control character can be
// seen in a message.
std::string quoted(const std::string& bytes, bool more)
{
    std::string text = "\"";
    for (const char c : bytes) {
        if (c == '"' || c == '\\') {
            text += '\\';
            text += c;
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c < ' ' || c > '~') {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + (more ? "\"..." : "\"");
}

}  // namespace

std::string traceLine(LineEnding ending)
{
    std::string line(kTraceLine);
    if (ending == LineEnding::CrLf) {
        line.insert(line.size() - 1, "\r");
    }
    return line;
}

TraceLines::TraceLines(LineEnding ending) : line_(traceLine(ending)) {}

void TraceLines::add(std::string_view bytes)
{
    std::size_t at = 0;
    while (at < bytes.size() && !settled()) {
        // At the start of a line, and only there, a whole trace line in one piece is taken at
        // once: the common case.
        const bool lineStart = firstBadLine_ == 0 && inLine_ == 0;
        if (lineStart && bytes.size() - at >= line_.size() &&
            bytes.compare(at, line_.size(), line_) == 0) {
            ++wholeLines_;
            ++lineBreaks_;
            at += line_.size();
            continue;
        }
        const char c = bytes[at++];
        if (firstBadLine_ == 0 && c == line_[inLine_]) {
            if (++inLine_ == line_.size()) {
                ++wholeLines_;
                ++lineBreaks_;
                inLine_ = 0;
            }
            continue;
        }
        if (firstBadLine_ == 0) {
            firstBadLine_ = lineBreaks_ + 1;
            badLine_ = line_.substr(0, inLine_);
        }
        if (c == '\n') {
            ++lineBreaks_;
            inLine_ = 0;
            badLineEnded_ = true;
            continue;
        }
        ++inLine_;
        badLine_ += c;
    }
}

bool TraceLines::settled() const
{
    // One byte more than is shown tells that the line goes on.
    return firstBadLine_ != 0 && (badLineEnded_ || badLine_.size() > kShownBytes);
}

std::string TraceLines::describe() const
{
    const std::string ended = line_.size() > kTraceLine.size() ? "CR LF" : "LF";
    const std::string expected =
        "the trace line " +
        quoted(std::string(kTraceLine.substr(0, kTraceLine.size() - 1)), false) + " ended by " +
        ended;
    if (firstBadLine_ != 0) {
        const bool more = badLine_.size() > kShownBytes;
        // Where the line is shown whole, whether its line break came; where in part, the
        // rest was not read.
        return "line " + std::to_string(firstBadLine_) + " is not " + expected + " but " +
               quoted(badLine_.substr(0, std::min(badLine_.size(), kShownBytes)), more) +
               (badLineEnded_ || more ? "" : " without a line break");
    }
    if (cutShort() != 0) {
        return "the last of " + std::to_string(lines()) + " lines is cut short after " +
               std::to_string(cutShort()) + " bytes of " + expected;
    }
    if (lines() == 0) {
        return "no line at all";
    }
    return std::to_string(wholeLines_) + " whole trace lines ended by " + ended;
}

TraceLines judgeTrace(std::string_view output, LineEnding ending)
{
    TraceLines trace(ending);
    trace.add(output);
    return trace;
}

}  // namespace oracle
