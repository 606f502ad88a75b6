#include "platform/FolderBelow.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform {

FolderHandle::~FolderHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderHandle OpenFolder(const std::string& path) {
    return FolderHandle(
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ELOOP for a link, ENOTDIR for anything else that is no folder: O_DIRECTORY and O_NOFOLLOW
// together do not say which one the kernel met first.
int WhyNotAFolder(int parent, const std::string& name, int err) {
    if (err != ELOOP && err != ENOTDIR)
        return err;
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return err;
    return S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR;
}

} // namespace

FolderBelow OpenFolderBelow(int root, std::string_view relative, bool create) {
    FolderBelow result;
    result.Folder = FolderHandle(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    if (!result.Folder.IsOpen()) {
        result.Error = errno;
        return result;
    }
    std::string walked;
    std::size_t begin = 0;
    while (begin < relative.size()) {
        std::size_t end = relative.find('/', begin);
        if (end == std::string_view::npos)
            end = relative.size();
        const std::string name(relative.substr(begin, end - begin));
        begin = end + 1;
        if (name.empty() || name == ".")
            continue;
        walked += walked.empty() ? name : "/" + name;
        if (name == "..") {
            result.Error = EINVAL;
            break;
        }
        const int parent = result.Folder.Get();
        int fd = ::openat(parent, name.c_str(), kFolderFlags);
        // Made by someone else meanwhile: open what is there now, under the same rules.
        if (fd < 0 && errno == ENOENT && create &&
            (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST))
            fd = ::openat(parent, name.c_str(), kFolderFlags);
        if (fd < 0) {
            result.Error = WhyNotAFolder(parent, name, errno);
            break;
        }
        result.Folder = FolderHandle(fd);
    }
    if (result.Error != 0)
        result.Folder = FolderHandle();
    result.Failed = result.Error != 0 ? walked : std::string();
    return result;
}

int OpenFileForOverwrite(int folder, const std::string& name) {
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = 0;
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Writes to a regular file never wait; the flag only kept the open from doing so.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace platform
