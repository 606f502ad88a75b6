#include "platform/TextFile.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::vector<std::string> SplitTextLines(const std::string& text)
{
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

std::string JoinTextLines(const std::vector<std::string>& lines)
{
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

int ReadFileWhole(const std::string& path, std::string& out)
{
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
std::string replacedPath(const std::string& path)
{
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) != 0 || !S_ISLNK(lst.st_mode))
        return path;
    char buf[PATH_MAX];
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// A new empty file beside target, created exclusively; -1 and errno set on failure.
int createTemporary(const std::string& target, std::string& tempPath)
{
    std::random_device seed;
    std::mt19937_64 gen(seed());
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string base = ExtractFilePath(target) + "." + ExtractFileName(target) + ".";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = base;
        std::uint64_t v = gen();
        for (int k = 0; k < 8; ++k, v /= 36)
            name += digits[v % 36];
        name += ".tmp";
        // The umask applies to 0666 as it would to a file created in place.
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            tempPath = name;
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void syncFolder(const std::string& file)
{
    std::string folder = ExtractFilePath(file);
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        // Best effort: the rename itself is already done.
        (void)::fsync(fd);
        ::close(fd);
    }
}

} // namespace

int ReplaceFileWhole(const std::string& path, const std::string& bytes)
{
    const std::string target = replacedPath(path);
    std::string temp;
    const int fd = createTemporary(target, temp);
    if (fd < 0)
        return errno;
    struct stat old {};
    if (::stat(target.c_str(), &old) == 0) {
        (void)::fchmod(fd, old.st_mode & 07777);
        // Only root may give the file back to its owner; others keep their own.
        (void)!::fchown(fd, old.st_uid, old.st_gid);
    }
    ::close(fd);
    try {
        FileStream out(temp, OpenMode::ReadWrite);
        out.Write(bytes.data(), bytes.size());
        out.Flush();
        out.Close();
    } catch (const Error& e) {
        ::unlink(temp.c_str());
        return e.sysError() ? e.sysError() : EIO;
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return err;
    }
    syncFolder(target);
    return 0;
}

} // namespace platform
