// quorvane-lesson: remakes the numbers of the page that shows how the program works.
//
//   quorvane-lesson PAGE.md
//
// Runs the program built beside it under apitrace on a private X server (Xvfb), and the
// scene's handlers in-process on a real GLUT window, and writes the matrices, viewports and
// squares it finds into PAGE.md's blocks of numbers (between "<!-- numbers: NAME -->" and
// "<!-- end of numbers -->"), leaving the rest of the page as it is. Prints the page's path.
// Exit status: 0 once the page is written; 1 with a message on standard error if the numbers
// could not be taken or the page not written, leaving PAGE.md as it was; 2 for a wrong
// command line. SIGINT, SIGTERM or SIGHUP stop the X server, apitrace and the program it runs
// and remove the tool's files; then the tool dies by the signal, PAGE.md as it was.

#include "files.h"
#include "lesson.h"

#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

namespace {

// The program beside this tool, in the build folder's top.
std::string programBesideMe()
{
    std::string self(PATH_MAX, '\0');
    const ssize_t length = readlink("/proc/self/exe", self.data(), self.size());
    if (length <= 0) {
        throw std::runtime_error("cannot find where quorvane-lesson is (/proc/self/exe)");
    }
    self.resize(static_cast<std::size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + "quorvane";
}

// Writes `text` beside `path` and renames it over it, so that a failed write leaves the page.
void replaceFile(const std::string& path, const std::string& text)
{
    const std::string partial = path + ".partial-" + std::to_string(getpid());
    {
        std::ofstream out(partial, std::ios::binary);
        out << text;
        if (!out.flush()) {
            std::remove(partial.c_str());
            throw std::runtime_error("cannot write " + path);
        }
    }
    if (std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        throw std::runtime_error("cannot write " + path);
    }
}

}  // namespace

// Notes the signal, for the traced run to stop everything it started and remove its files.
extern "C" void noteSignal(int number)
{
    lesson::caughtSignal = number;
}

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        std::cerr << "usage: quorvane-lesson PAGE.md\n";
        return 2;
    }
    const std::string path = argv[1];
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(number, noteSignal);
    }
    try {
        const std::string page = plumbing::readFile(path);
        if (lesson::blocksOf(page).empty()) {
            throw std::runtime_error(path + " holds no block of numbers, or cannot be read");
        }
        std::vector<lesson::Block> blocks = lesson::tracedBlocks(programBesideMe());
        for (lesson::Block& block : lesson::inProcessBlocks()) {
            blocks.push_back(std::move(block));
        }
        if (lesson::caughtSignal != 0) {
            throw lesson::Interrupted();
        }
        replaceFile(path, lesson::withBlocks(page, blocks));
    } catch (const lesson::Interrupted&) {
        // Everything it started is stopped and its files are gone: now die by the signal.
        std::signal(lesson::caughtSignal, SIG_DFL);
        std::raise(lesson::caughtSignal);
    } catch (const std::exception& error) {
        std::cerr << "quorvane-lesson: " << error.what() << "\n";
        return 1;
    }
    std::cout << "page: " << path << "\n";
    return 0;
}
