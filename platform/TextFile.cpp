#include "platform/TextFile.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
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

// Whether users other than this one may put or replace names in the open folder: it is not
// this user's or root's, or others may write it.
bool OthersMayWriteIn(int folderFd) {
    struct stat st {};
    if (::fstat(folderFd, &st) != 0)
        return true;
    const uid_t me = ::geteuid();
    return (st.st_uid != me && st.st_uid != 0) || FolderWritableByOthers(st.st_mode, st.st_gid);
}

// What a name stands for, found once: the folder that holds it open, and the file itself open
// (for reading, or as a bare reference to look at), never the name looked at and then opened
// again.
struct FoundTarget {
    FolderHandle folder;
    std::string folderPath;
    std::string name;
    int fd = -1;
    struct stat st {};
    bool shared = false;  // others may put names in the folder
    bool planted = false; // not to be read nor written through
    int error = 0;        // the folder could not be opened, or the file for reading
    FoundTarget() = default;
    FoundTarget(const FoundTarget&) = delete;
    FoundTarget& operator=(const FoundTarget&) = delete;
    ~FoundTarget() {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Look { Read, Probe };

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kProbeFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;

// Follows the user's own links in folders nobody else may write, one open per step: a link,
// or a file not this user's or linked under other names, in a folder others may write
// (another user could have put it there: a shared install, /tmp) is planted. Everything is
// judged on what was opened, so a name swapped meanwhile changes nothing.
void FindTarget(const std::string& path, Look look, FoundTarget& t) {
    const uid_t me = ::geteuid();
    std::string current = path;
    // As many links as the system itself follows.
    for (int step = 0; step < 40; ++step) {
        if (t.fd >= 0)
            ::close(t.fd);
        t.fd = -1;
        t.folderPath = ExtractFilePath(current);
        t.name = ExtractFileName(current);
        t.folder = OpenFolder(t.folderPath);
        if (!t.folder.IsOpen() || t.name.empty()) {
            t.error = t.folder.IsOpen() ? EISDIR : errno;
            return;
        }
        t.shared = OthersMayWriteIn(t.folder.Get());
        bool bare = look == Look::Probe;
        t.fd = ::openat(t.folder.Get(), t.name.c_str(), bare ? kProbeFlags : kReadFlags);
        if (t.fd < 0 && errno == ELOOP && !bare) {
            bare = true;
            t.fd = ::openat(t.folder.Get(), t.name.c_str(), kProbeFlags);
        }
        if (t.fd < 0) {
            if (errno != ENOENT)
                t.error = errno;
            return;
        }
        if (::fstat(t.fd, &t.st) != 0) {
            t.error = errno;
            return;
        }
        if (S_ISLNK(t.st.st_mode)) {
            if (t.shared || t.st.st_uid != me) {
                t.planted = true;
                return;
            }
            // The process's own descriptors (/proc/self/fd/N) name no path to walk: the
            // kernel opens what they stand for, judged then as a file of a shared folder.
            if (struct statfs fs{}; look == Look::Read && ::fstatfs(t.folder.Get(), &fs) == 0 &&
                                    fs.f_type == PROC_SUPER_MAGIC) {
                ::close(t.fd);
                t.fd = ::openat(t.folder.Get(), t.name.c_str(), kReadFlags & ~O_NOFOLLOW);
                if (t.fd < 0 || ::fstat(t.fd, &t.st) != 0) {
                    t.error = errno;
                    return;
                }
                t.planted = !S_ISREG(t.st.st_mode) || t.st.st_uid != me;
                return;
            }
            char buf[PATH_MAX];
            const ssize_t n = ::readlinkat(t.fd, "", buf, sizeof buf - 1);
            if (n <= 0) {
                t.planted = true;
                return;
            }
            const std::string to(buf, static_cast<std::size_t>(n));
            current = to.starts_with('/') ? to : t.folderPath + to;
            continue;
        }
        // A link a moment ago, something else now: looked at again from the start.
        if (bare && look == Look::Read)
            continue;
        t.planted = t.shared && (!S_ISREG(t.st.st_mode) || t.st.st_uid != me || t.st.st_nlink != 1);
        if (look == Look::Read && !t.planted && !S_ISREG(t.st.st_mode))
            t.error = S_ISDIR(t.st.st_mode) ? EISDIR : EINVAL;
        return;
    }
    t.planted = true;
}

// Reads what fd holds from its start.
int ReadAll(int fd, std::string& out) {
    char buf[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int err = errno;
            out.clear();
            return err;
        }
        if (got == 0)
            return 0;
        out.append(buf, static_cast<std::size_t>(got));
    }
}

// A new file under the name in the open folder, whatever lies there now removed first and
// O_EXCL refusing anything that appears meanwhile.
int CreateAnew(int folder, const std::string& name, const std::string& path) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT)
            throw FileCreateError(path, errno);
        const int fd =
            ::openat(folder, name.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd >= 0)
            return fd;
        if (errno != EEXIST)
            throw FileCreateError(path, errno);
    }
    throw FileCreateError(path, EEXIST);
}

} // namespace

WriteTarget ResolveWriteTarget(const std::string& path) {
    FoundTarget t;
    FindTarget(path, Look::Probe, t);
    return {t.folderPath + t.name, t.planted};
}

int ReadFileForRewrite(const std::string& path, std::string& out) {
    out.clear();
    FoundTarget t;
    FindTarget(path, Look::Read, t);
    if (t.planted)
        return ENOENT;
    if (t.error != 0)
        return t.error;
    if (t.fd < 0)
        return ENOENT;
    return ReadAll(t.fd, out);
}

FileStream CreateFileForWriting(const std::string& path) {
    FoundTarget t;
    FindTarget(path, Look::Probe, t);
    if (t.error != 0)
        throw FileCreateError(path, t.error);
    if (t.planted || (t.shared && t.fd >= 0))
        return FileStream(CreateAnew(t.folder.Get(), t.name, path), path);
    // Nobody else may put a name in this folder: what was found is what is opened.
    const int fd = ::openat(t.folder.Get(), t.name.c_str(),
                            O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0)
        throw FileCreateError(path, errno);
    return FileStream(fd, path);
}

int ReplaceFileWhole(const std::string& path, const std::string& bytes) {
    FoundTarget t;
    FindTarget(path, Look::Probe, t);
    if (t.error != 0)
        return t.error;
    try {
        // What another user put there gives the new file nothing of its own.
        const bool existing = !t.planted && t.fd >= 0;
        // A new file is made as the folder makes any new file.
        AtomicFile file(t.folder.Get(), t.folderPath, t.name,
                        existing ? t.st.st_mode & 07777 : AsMadeThere(0666));
        if (existing)
            // Only root may give the file back to its owner; others keep their own.
            file.KeepOwner(t.st.st_uid, t.st.st_gid);
        file.Stream().Write(bytes.data(), bytes.size());
        file.Commit();
        return 0;
    } catch (const Error& e) {
        return e.sysError() ? e.sysError() : EIO;
    }
}

} // namespace platform
