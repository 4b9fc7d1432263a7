#pragma once
// The last lines of a child process's log, for a failure's message: a flake on a loaded machine
// then shows what the process did last.
#include <deque>
#include <fstream>
#include <string>

namespace tetrad::testing {

inline std::string LastLines(const std::string& path, std::size_t lines) {
    std::ifstream in(path, std::ios::binary);
    std::deque<std::string> last;
    for (std::string line; std::getline(in, line);) {
        last.push_back(std::move(line));
        if (last.size() > lines) {
            last.pop_front();
        }
    }
    std::string text;
    for (const std::string& line : last) {
        text += line + "\n";
    }
    return text;
}

}  // namespace tetrad::testing
