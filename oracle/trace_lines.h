// Whether output holds only the program's trace: whole lines, each exactly its trace line. The
// tests, the benchmark's trace reader and quorvane-check-trace all judge a trace with this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace oracle {

// How each line ends: LF, as the program writes it on POSIX systems, or CR LF, as Windows' C
// runtime turns each LF of a text stream into.
enum class LineEnding : std::uint8_t { Lf, CrLf };

// The program's trace line, "calling idle function", with that ending.
std::string traceLine(LineEnding ending);

// Judges output as it comes, any number of bytes at a time, in memory that does not grow with
// it: the verdict is the same however the output is split. Once a line is wrong, the verdict
// is settled as soon as as much of that line has come as a message shows (or its end): what
// comes after is not looked at, so a reader can stop there.
class TraceLines {
public:
    explicit TraceLines(LineEnding ending = LineEnding::Lf);

    // Judges the bytes that follow those added before; does nothing once settled().
    void add(std::string_view bytes);
    // Whether nothing that follows can change the verdict or what describe() says.
    bool settled() const;

    // Whole trace lines before the first line that is not one (all of them if there is none).
    std::uint64_t wholeLines() const { return wholeLines_; }
    // The number (from 1) of the first line that is not the trace line; 0 while there is none.
    // A last line without its line break counts only if it is not the start of one.
    std::uint64_t firstBadLine() const { return firstBadLine_; }
    // The bytes of a last line that is so far the start of a trace line, and no more: a line
    // cut short, as a program stopped in the middle of a write leaves it. 0 if the output ends
    // with a whole line.
    std::size_t cutShort() const { return firstBadLine_ == 0 ? inLine_ : 0; }

    // Nothing but whole trace lines, however many (none too).
    bool onlyWholeLines() const { return firstBadLine_ == 0 && inLine_ == 0; }
    // What was seen, for a message: "12 whole trace lines", or what is wrong and where.
    std::string describe() const;

private:
    // Every line seen, until the verdict settled: the line breaks, and a last line without one.
    std::uint64_t lines() const { return lineBreaks_ + (inLine_ > 0 ? 1 : 0); }

    std::string line_;                // the trace line with its ending
    std::uint64_t wholeLines_ = 0;    // before the first bad line
    std::uint64_t lineBreaks_ = 0;    // '\n' bytes seen
    std::size_t inLine_ = 0;          // bytes of the current line seen so far
    std::uint64_t firstBadLine_ = 0;  // 0 until one is seen
    std::string badLine_;             // the start of the first bad line, as it came
    bool badLineEnded_ = false;       // its line break has come
};

// All of `output` judged at once.
TraceLines judgeTrace(std::string_view output, LineEnding ending = LineEnding::Lf);

}  // namespace oracle
