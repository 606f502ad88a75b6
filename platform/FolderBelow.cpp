/*
 * Opens folders one path component at a time through openat, so each step is judged on the folder
 * actually reached, not on a name that could change between checks. FolderHandle owns each
 * descriptor and closes the one it replaces as the walk moves down. OpenFolderBelow stays under a
 * given root and refuses every link and "..". OpenFolderByPath starts at "/" and follows a link
 * only when the link and the folder holding it are this user's or root's, reading the target
 * through a descriptor of the link itself. OpenFileForOverwrite applies the same no-follow rule to
 * a final file.
 */
#include "platform/FolderBelow.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

FolderHandle::~FolderHandle() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    // A move onto itself is ignored; otherwise the descriptor would be closed and then kept.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

FolderHandle OpenFolder(const std::string& path) {
    // An empty path means the current folder. There is no O_NOFOLLOW here, so a link named by the
    // user is followed.
    return FolderHandle(
        ::open(path.empty() ? "." : path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

namespace {

// O_NOFOLLOW makes a final link fail instead of being followed, and O_DIRECTORY makes anything but
// a folder fail.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ELOOP for a link, ENOTDIR for anything else that is no folder: O_DIRECTORY and O_NOFOLLOW
// together do not say which one the kernel met first.
int WhyNotAFolder(int parent, const std::string& name, int err) {
    // Other errors pass through unchanged, and so does the original error when the entry cannot be
    // looked at without following it.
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
    // The walk works on a duplicate, so replacing Folder step by step never closes the caller's
    // root.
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
        // "a//./b/" walks "a" and then "b" only; "" ends on root's duplicate.
        if (name.empty() || name == ".")
            continue;
        // walked holds the path up to and including the current component, for Failed; a refused
        // ".." is included.
        walked += walked.empty() ? name : "/" + name;
        if (name == "..") {
            result.Error = EINVAL;
            break;
        }
        const int parent = result.Folder.Get();
        // With create, a missing name is made and opened again. EEXIST from mkdirat means a
        // creator got there first, and the second openat still refuses a link or non-folder placed
        // there.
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

namespace {

// Whether users other than this one and root could have made or replaced a name in the open
// folder.
bool OthersMayPutNamesIn(int folder) {
    struct stat st {};
    // An fstat failure counts as unsafe, so no link is followed from a folder that cannot be
    // judged.
    if (::fstat(folder, &st) != 0)
        return true;
    const uid_t me = ::geteuid();
    const bool othersWrite =
        (st.st_mode & S_IWOTH) != 0 || ((st.st_mode & S_IWGRP) != 0 && st.st_gid != ::getegid());
    // The owner must be this user or root, and the write test is the same expression as
    // FolderWritableByOthers, with no sticky-bit exception.
    return (st.st_uid != me && st.st_uid != 0) || othersWrite;
}

// The components of a path, the first one last.
void PushComponents(std::vector<std::string>& todo, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos)
            end = path.size();
        if (end > begin)
            parts.emplace_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

} // namespace

FolderBelow OpenFolderByPath(const std::string& path, bool create) {
    FolderBelow result;
    if (!path.starts_with('/') || path.find('\0') != std::string::npos) {
        result.Error = EINVAL;
        result.Failed = path;
        return result;
    }
    // A failed open is caught after the loop, which then does not run.
    result.Folder = FolderHandle(::open("/", kFolderFlags));
    std::string walked = "/";
    std::vector<std::string> todo;
    PushComponents(todo, path);
    int links = 0;
    const uid_t me = ::geteuid();
    while (result.Folder.IsOpen() && !todo.empty()) {
        const std::string name = std::move(todo.back());
        todo.pop_back();
        if (name == ".")
            continue;
        const int parent = result.Folder.Get();
        // The kernel resolves ".." from the folder reached; walked drops its last component to
        // match, "/a/b/" becoming "/a/". If that open fails, the loop ends and the error is
        // reported after it.
        if (name == "..") {
            result.Folder =
                FolderHandle(::openat(parent, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            const std::size_t cut = walked.find_last_of('/', walked.size() - 2);
            walked = cut == std::string::npos ? "/" : walked.substr(0, cut + 1);
            continue;
        }
        int fd = ::openat(parent, name.c_str(), kFolderFlags);
        if (fd < 0 && errno == ENOENT && create &&
            (::mkdirat(parent, name.c_str(), 0777) == 0 || errno == EEXIST))
            fd = ::openat(parent, name.c_str(), kFolderFlags);
        if (fd >= 0) {
            result.Folder = FolderHandle(fd);
            walked += name + "/";
            continue;
        }
        int err = errno;
        // A link, or something that is not a folder; which one it is comes from a descriptor of
        // the entry itself.
        if (err == ELOOP || err == ENOTDIR) {
            // The link itself, opened once: what is judged is what is then read.
            const FolderHandle link(
                ::openat(parent, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            struct stat st {};
            char to[PATH_MAX];
            ssize_t n = -1;
            if (link.IsOpen() && ::fstat(link.Get(), &st) == 0 && S_ISLNK(st.st_mode)) {
                err = ELOOP;
                // A link owned by a user other than this one and root, or lying in a folder others
                // may write, is never read and fails with ELOOP.
                const bool planted =
                    (st.st_uid != me && st.st_uid != 0) || OthersMayPutNamesIn(parent);
                // At most 40 links are followed in one walk; the 41st fails with ELOOP, which ends
                // loops between links.
                if (!planted && ++links <= 40)
                    n = ::readlinkat(link.Get(), "", to, sizeof to - 1);
            } else {
                err = ENOTDIR;
            }
            // The target's components take the link's place on the stack: an absolute target
            // restarts from "/", and a relative one continues from parent, which Folder still
            // holds. An empty or failed read falls through to the error.
            if (n > 0) {
                const std::string_view target(to, static_cast<std::size_t>(n));
                PushComponents(todo, target);
                if (target.starts_with('/')) {
                    result.Folder = FolderHandle(::open("/", kFolderFlags));
                    walked = "/";
                }
                continue;
            }
        }
        result.Error = err;
        // Failed names the component as walked, "/home/u/" + "link".
        result.Failed = walked + name;
        break;
    }
    // Reached when an open of "/" or ".." failed, leaving errno from that call.
    if (result.Error == 0 && !result.Folder.IsOpen()) {
        result.Error = errno;
        result.Failed = walked;
    }
    if (result.Error != 0)
        result.Folder = FolderHandle();
    return result;
}

int OpenFileForOverwrite(int folder, const std::string& name) {
    const int fd =
        ::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st {};
    int err = 0;
    // The kind of file is judged on the opened descriptor, so renaming the entry after the open
    // cannot slip a different file past the check.
    if (::fstat(fd, &st) != 0)
        err = errno;
    else if (!S_ISREG(st.st_mode))
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    // Writes to a regular file never wait; the flag only kept the open from doing so.
    else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
        err = errno;
    if (err != 0) {
        ::close(fd);
        // errno is set after close, so close cannot overwrite the reason.
        errno = err;
        return -1;
    }
    return fd;
}

} // namespace platform
