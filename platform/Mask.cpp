#include "platform/Mask.h"

#include "platform/Utf8.h"

#include <vector>

namespace platform {

namespace {

constexpr char32_t anyRun = 0xFFFFFFFE;
constexpr char32_t anyOne = 0xFFFFFFFF;

void foldInto(const std::string& s, bool isMask, std::vector<char32_t>& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        const char32_t c = NextCodePoint(s, i);
        if (isMask && c == '*')
            out.push_back(anyRun);
        else if (isMask && c == '?')
            out.push_back(anyOne);
        else
            out.push_back(FoldCase(c));
    }
}

// Greedy match that only ever returns to the latest star: O(name x mask) at worst, where
// plain recursion is exponential in the number of stars.
bool matchFolded(const std::vector<char32_t>& s, std::size_t sLen, const std::vector<char32_t>& p,
                 std::size_t pLen) {
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starM = pLen;
    std::size_t starN = 0;
    while (n < sLen) {
        if (m < pLen && p[m] == anyRun) {
            starM = m++;
            starN = n;
        } else if (m < pLen && (p[m] == anyOne || p[m] == s[n])) {
            ++n;
            ++m;
        } else if (starM != pLen) {
            m = starM + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    while (m < pLen && p[m] == anyRun)
        ++m;
    return m == pLen;
}

} // namespace

bool MatchesMask(const std::string& name, const std::string& mask) {
    // Reused between calls: a folder walk tests every name it finds.
    thread_local std::vector<char32_t> s;
    thread_local std::vector<char32_t> p;
    foldInto(name, false, s);
    foldInto(mask, true, p);
    if (matchFolded(s, s.size(), p, p.size()))
        return true;
    // A final ".*" also matches a name that has no extension, as the Windows search does:
    // that is how "*.*" takes every name and "readme.*" takes "readme".
    const std::size_t k = p.size();
    return k >= 2 && p[k - 2] == '.' && p[k - 1] == anyRun && matchFolded(s, s.size(), p, k - 2);
}

bool HasWildcards(const std::string& s) {
    return s.find_first_of("*?") != std::string::npos;
}

} // namespace platform
