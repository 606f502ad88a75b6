#include "platform/InPlaceWrite.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kMarkLimit = 8192;

bool SameContent(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    const std::size_t block = 256 * 1024;
    const auto bufA = std::make_unique_for_overwrite<char[]>(block);
    const auto bufB = std::make_unique_for_overwrite<char[]>(block);
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t na = ::pread(a, bufA.get(), block, at);
        const ssize_t nb = ::pread(b, bufB.get(), block, at);
        if (na <= 0 || na != nb || std::memcmp(bufA.get(), bufB.get(), na) != 0)
            return false;
        at += na;
    }
    return true;
}

} // namespace

void OverwriteInPlace(FileStream& whole, std::int64_t size, FileStream& target) {
    const int fd = target.Handle();
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        throw StreamWriteError(target.Path(), errno);
    whole.Seek(0);
    target.Seek(0);
    const HoldSignals hold;
    CopyStreamBytes(whole, target, size);
    target.Truncate(size);
    target.Flush();
}

void WriteWholeCopyMark(const std::string& markPath, const std::string& copyPath, int targetFd,
                        const std::string& targetPath, bool durable) {
    struct stat st {};
    if (::fstat(targetFd, &st) != 0)
        throw FileCreateError(markPath, errno);
    ::unlink(markPath.c_str());
    const int fd =
        ::open(markPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileCreateError(markPath, errno);
    FileStream out(fd, markPath);
    // Paths may hold any byte but NUL.
    std::string text = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                       std::to_string(static_cast<unsigned long long>(st.st_ino));
    text += '\0';
    if (!targetPath.starts_with('/')) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            throw FileCreateError(markPath, errno);
        text += std::string(cwd) + "/";
    }
    text += targetPath;
    text += '\0';
    text += copyPath;
    try {
        out.Write(text.data(), text.size());
        if (durable) {
            out.Flush();
            SyncFolderOf(markPath);
        }
        out.Close();
    } catch (...) {
        ::unlink(markPath.c_str());
        throw;
    }
}

WholeCopyMark::WholeCopyMark(const std::string& copyPath, int targetFd,
                             const std::string& targetPath)
    : m_path(copyPath + std::string(kWholeCopyMarkSuffix)), m_onSignal(m_path) {
    WriteWholeCopyMark(m_path, copyPath, targetFd, targetPath, false);
}

WholeCopyMark::~WholeCopyMark() {
    ::unlink(m_path.c_str());
}

std::optional<WholeCopyTarget> ReadWholeCopyMark(int dirFd, const std::string& markName) {
    const int fd =
        ::openat(dirFd, markName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text(kMarkLimit, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const std::size_t first = text.find('\0');
    const std::size_t second =
        first == std::string::npos ? std::string::npos : text.find('\0', first + 1);
    if (second == std::string::npos || text.find('\0', second + 1) != std::string::npos)
        return std::nullopt;
    unsigned long long dev = 0;
    unsigned long long ino = 0;
    char extra = 0;
    if (std::sscanf(text.substr(0, first).c_str(), "%llu %llu%c", &dev, &ino, &extra) != 2)
        return std::nullopt;
    WholeCopyTarget target;
    target.Device = static_cast<dev_t>(dev);
    target.Inode = static_cast<ino_t>(ino);
    target.Path = text.substr(first + 1, second - first - 1);
    target.Copy = text.substr(second + 1);
    if (!target.Path.starts_with('/'))
        return std::nullopt;
    return target;
}

bool StillTheTarget(const WholeCopyTarget& target) {
    struct stat st {};
    return ::stat(target.Path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           st.st_dev == target.Device && st.st_ino == target.Inode;
}

bool CopyStillNeeded(int dirFd, const std::string& markName) {
    if (!markName.ends_with(kWholeCopyMarkSuffix))
        return false;
    const std::optional<WholeCopyTarget> target = ReadWholeCopyMark(dirFd, markName);
    if (!target)
        return false;
    const std::string copyName = markName.substr(0, markName.size() - kWholeCopyMarkSuffix.size());
    const int copy =
        ::openat(dirFd, copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (copy < 0)
        return false;
    bool needed = false;
    const int fd = ::open(target->Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        needed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target->Device &&
                 st.st_ino == target->Inode && !SameContent(fd, copy);
        ::close(fd);
    }
    ::close(copy);
    return needed;
}

} // namespace platform
