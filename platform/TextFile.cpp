#include "platform/TextFile.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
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

// Whether users other than this one may put or replace names in the folder that holds path.
bool OthersMayWrite(const std::string& path) {
    struct stat st {};
    const std::string folder = ExtractFilePath(path);
    if (::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return true;
    const uid_t me = ::geteuid();
    return (st.st_uid != me && st.st_uid != 0) || FolderWritableByOthers(st.st_mode, st.st_gid);
}

} // namespace

WriteTarget ResolveWriteTarget(const std::string& path) {
    const uid_t me = ::geteuid();
    std::string current = path;
    // As many links as the system itself follows.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat lst {};
        if (::lstat(current.c_str(), &lst) != 0)
            return {current, false};
        if (!S_ISLNK(lst.st_mode)) {
            const bool others = S_ISREG(lst.st_mode) && lst.st_uid != me && OthersMayWrite(current);
            return {current, others};
        }
        if (lst.st_uid != me || OthersMayWrite(current))
            return {current, true};
        char buf[PATH_MAX];
        const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf - 1);
        if (n < 0)
            return {current, true};
        const std::string to(buf, static_cast<std::size_t>(n));
        current = to.starts_with('/') ? to : ExtractFilePath(current) + to;
    }
    return {path, true};
}

int ReadFileForRewrite(const std::string& path, std::string& out) {
    const WriteTarget target = ResolveWriteTarget(path);
    if (target.Planted) {
        out.clear();
        return ENOENT;
    }
    return ReadFileWhole(target.Path, out);
}

FileStream CreateFileForWriting(const std::string& path) {
    const WriteTarget target = ResolveWriteTarget(path);
    if (!target.Planted)
        return FileStream(target.Path, OpenMode::Create);
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::unlink(target.Path.c_str()) != 0 && errno != ENOENT)
            throw FileCreateError(path, errno);
        const int fd = ::open(target.Path.c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0)
            return FileStream(fd, path);
        if (errno != EEXIST)
            throw FileCreateError(path, errno);
    }
    throw FileCreateError(path, EEXIST);
}

int ReplaceFileWhole(const std::string& path, const std::string& bytes) {
    const WriteTarget resolved = ResolveWriteTarget(path);
    const std::string& target = resolved.Path;
    try {
        struct stat old {};
        // What another user put there gives the new file nothing of its own.
        const bool existing = !resolved.Planted && ::stat(target.c_str(), &old) == 0;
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
