#include "platform/TextFile.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.emplace_back(text, start, i - start);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.emplace_back(text, start, n - start);
    return lines;
}

std::string JoinTextLines(const std::vector<std::string>& lines) {
    std::size_t total = 0;
    for (const std::string& line : lines)
        total += line.size() + 2;
    std::string text;
    text.reserve(total);
    for (const std::string& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

int ReadFileWhole(const std::string& path, std::string& out) {
    out.clear();
    try {
        FileStream f(path, OpenMode::Read);
        char buf[65536];
        while (const std::size_t got = f.Read(buf, sizeof buf))
            out.append(buf, got);
        return 0;
    } catch (const Error& e) {
        out.clear();
        return e.sysError() ? e.sysError() : EIO;
    }
}

namespace {

// The file that a rename must replace: the target of a link, so that the link stays.
std::string replacedPath(const std::string& path) {
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode))
        return path;
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

} // namespace

int ReplaceFileWhole(const std::string& path, const std::string& bytes) {
    const std::string target = replacedPath(path);
    try {
        struct stat old {};
        const bool existing = ::stat(target.c_str(), &old) == 0;
        // A new file gets the mode of one created in place.
        AtomicFile file(target, existing ? old.st_mode & 07777 : UmaskedMode(0666));
        if (existing)
            // Only root may give the file back to its owner; others keep their own.
            file.KeepOwner(old.st_uid, old.st_gid);
        file.Stream().Write(bytes.data(), bytes.size());
        file.Commit();
        return 0;
    } catch (const Error& e) {
        return e.sysError() ? e.sysError() : EIO;
    }
}

} // namespace platform
