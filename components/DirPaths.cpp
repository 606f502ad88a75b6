/*
 * String helpers for folder-tree paths, where "/" is the only delimiter and every folder path ends
 * in it.
 */
#include "components/DirPaths.h"

#include <algorithm>
#include <sys/stat.h>

namespace dirpaths {

int CountDelimiters(const std::string& s) {
    return static_cast<int>(std::count(s.begin(), s.end(), '/'));
}

// Counting starts at one, so n = 2 on "/home/u/docs/" returns "/home/", and n = 0 returns s whole.
std::string PathPrefix(const std::string& s, int n) {
    int seen = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == '/' && ++seen == n)
            return s.substr(0, i + 1);
    return s;
}

std::string AddDelimiter(const std::string& s) {
    return s.empty() || s.back() == '/' ? s : s + "/";
}

std::string LastComponent(const std::string& path) {
    std::size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    if (end == 1 && path[0] == '/')
        return "/";
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(begin, end - begin);
}

bool PathExists(const std::string& path) {
    std::string p = path;
    // Trailing "/" is dropped except for the root, so "/home/u/a.txt/" asks stat about the file
    // itself.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0;
}

bool IsBelow(const std::string& path, const std::string& folder) {
    // The test is strict: "/a/b/" is below "/a/", but "/a/" is not below itself.
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0;
}

} // namespace dirpaths
