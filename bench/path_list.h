// The list of paths parallel_read and uring_read take: one file a line (LF ends a
// line, a CR before it is dropped, empty lines are skipped). False when the list
// cannot be opened.
#pragma once

#include <fstream>
#include <string>
#include <vector>

inline bool ReadPathList(const char* name, std::vector<std::string>& paths) {
    std::ifstream list(name, std::ios::binary);
    if (!list) return false;
    std::string line;
    while (std::getline(list, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) paths.push_back(std::move(line));
    }
    return true;
}
