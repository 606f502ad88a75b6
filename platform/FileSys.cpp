/*
 * Wraps stat, unlink, rename, mkdir, realpath and folder reading behind path strings, and does
 * path-string arithmetic on '/' alone. Every query that touches the disk goes through StatPath, so
 * an empty path or one holding a NUL reports no file instead of reaching the system call. The
 * existence, size, time and identity queries each stat once and judge the mode, and FileIdentityOf
 * turns the stat fields into a value that can be compared. ForceDirectories recurses through
 * ExtractFilePath, while AbsolutePath rebuilds a path by name, calling nothing but getcwd.
 */
#include "platform/FileSys.h"

#include "platform/Mounts.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// stat(2) of a path that can name a file at all.
bool StatPath(const std::string& path, struct stat& st) {
    // The NUL check must come first: c_str() ends the name at the first NUL, so "a\0b" would
    // otherwise be looked up as "a".
    return NamesAFile(path) && ::stat(path.c_str(), &st) == 0;
}

} // namespace

bool NamesAFile(const std::string& path) {
    return !path.empty() && path.find('\0') == std::string::npos;
}

bool FileExists(const std::string& path) {
    struct stat st {};
    // stat follows links, so a link to a folder gives false; pipes, devices and sockets count as
    // files here.
    return StatPath(path, st) && !S_ISDIR(st.st_mode);
}

bool RegularFileExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISREG(st.st_mode);
}

bool FolderWritableByOthers(std::uint32_t mode, std::uint32_t gid) {
    // Group write counts only when the folder's group is not this process's effective group: mode
    // 0775 with group getegid() gives false, with another group true.
    return (mode & S_IWOTH) != 0 || ((mode & S_IWGRP) != 0 && gid != ::getegid());
}

std::string ProgramFolderRefusal(const std::string& exeDir, const std::string& program) {
    struct stat st {};
    // An empty result means the folder passes: a failed stat, something that is not a folder, a
    // sticky bit or no outside write access each return the empty string.
    if (!StatPath(exeDir, st) || !S_ISDIR(st.st_mode) || (st.st_mode & S_ISVTX) != 0 ||
        !FolderWritableByOthers(st.st_mode, st.st_gid))
        return {};
    return "Le dossier des programmes < " + exeDir +
           " > peut être modifié par d'autres utilisateurs,\r" + program +
           " ne démarre pas depuis ce dossier.";
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    return StatPath(path, st) && S_ISDIR(st.st_mode);
}

std::optional<std::int64_t> FileSize64(const std::string& path) {
    struct stat st {};
    // Folders have no size here; any other kind of entry reports its st_size.
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(st.st_size);
}

std::optional<std::time_t> FileModTime(const std::string& path) {
    struct stat st {};
    if (!StatPath(path, st))
        return std::nullopt;
    // There is no folder test here, so folders report their time too, unlike FileSize64.
    return st.st_mtime;
}

namespace {

FileIdentity IdentityOf(const struct stat& st) {
    // Both the modification and the status-change times go in to the nanosecond, so a rewrite
    // within the same second, or a chmod, still changes the identity.
    return {
        static_cast<std::uint64_t>(st.st_dev),         static_cast<std::uint64_t>(st.st_ino),
        static_cast<std::int64_t>(st.st_size),         static_cast<std::int64_t>(st.st_mtim.tv_sec),
        static_cast<std::int64_t>(st.st_mtim.tv_nsec), static_cast<std::int64_t>(st.st_ctim.tv_sec),
        static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

} // namespace

std::optional<FileIdentity> FileIdentityOf(int fd) {
    struct stat st {};
    // A negative descriptor is refused before fstat, so -1 gives nullopt.
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return IdentityOf(st);
}

std::optional<FileIdentity> FileIdentityOf(const std::string& path) {
    struct stat st {};
    // Folders give nullopt, unlike the descriptor form, which identifies whatever the descriptor
    // is open on.
    if (!StatPath(path, st) || S_ISDIR(st.st_mode))
        return std::nullopt;
    return IdentityOf(st);
}

bool DeleteFile(const std::string& path) {
    return NamesAFile(path) && ::unlink(path.c_str()) == 0;
}

bool RenameFile(const std::string& from, const std::string& to) {
    if (!NamesAFile(from) || !NamesAFile(to)) {
        // errno is set by hand so that a caller reporting the failure finds a reason, since no
        // system call ran.
        errno = ENOENT;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool ForceDirectories(const std::string& path) {
    // The trailing '/' is dropped so that ExtractFilePath finds the real parent: "/a/b/" becomes
    // "/a/b", with parent "/a/". "/" comes back empty and is answered by the root check.
    std::string p = ExcludeTrailingPathDelimiter(path);
    if (p.empty())
        return DirectoryExists("/");
    if (DirectoryExists(p))
        return true;
    if (!NamesAFile(p))
        return false;
    // Parents are made first, root downward, by recursion: "/a/b" leads to "/a/", then "/", which
    // ends at the root check.
    const std::string parent = ExtractFilePath(p);
    if (!parent.empty() && parent != p + "/" && !ForceDirectories(parent))
        return false;
    if (::mkdir(p.c_str(), 0777) == 0)
        return true;
    // EEXIST with a folder there means another process made it between the check and mkdir; with a
    // file there, it is a failure.
    return errno == EEXIST && DirectoryExists(p);
}

std::string ExtractFileName(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFilePath(const std::string& path) {
    const auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    const auto pos = name.rfind('.');
    // The point is searched for in the name only, so "/a.b/c" has no extension, while ".profile"
    // gives ".profile".
    return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    const std::string name = ExtractFileName(path);
    const auto pos = name.rfind('.');
    const std::string folder = ExtractFilePath(path);
    // ("/a/b.tar.gz", ".zip") gives "/a/b.tar.zip": only the last extension is replaced.
    return folder + (pos == std::string::npos ? name : name.substr(0, pos)) + ext;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
    if (!path.empty() && path.back() == '/')
        return path;
    return path + "/";
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
    std::string p = path;
    // Stops at one character, so "///" becomes "/", which is then emptied like the root itself.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == "/")
        return std::string();
    return p;
}

std::string CanonicalPath(const std::string& path) {
    char buf[PATH_MAX];
    // realpath needs every component to exist; otherwise the input comes back unchanged, relative
    // or not.
    if (::realpath(path.c_str(), buf) == nullptr)
        return path;
    return buf;
}

std::string AbsolutePath(const std::string& path) {
    if (path.empty())
        return path;
    std::string whole = path;
    if (whole.front() != '/') {
        char buf[PATH_MAX];
        if (::getcwd(buf, sizeof buf) == nullptr)
            return path;
        whole = std::string(buf) + "/" + whole;
    }
    std::vector<std::string_view> parts;
    const std::string_view view(whole);
    std::size_t at = 0;
    // The <= bound runs one more round after the last '/', so the final component is taken (npos
    // is clamped to the size). "/a/./b/../c" keeps "a", skips ".", pushes "b", pops it at "..",
    // and pushes "c", giving "/a/c"; a ".." at the root is dropped.
    while (at <= view.size()) {
        const std::size_t end = std::min(view.find('/', at), view.size());
        const std::string_view part = view.substr(at, end - at);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = end + 1;
    }
    std::string result;
    for (const std::string_view part : parts) {
        result += '/';
        result += part;
    }
    return result.empty() ? std::string("/") : result;
}

bool SameFile(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty())
        return false;
    struct stat sa = {};
    struct stat sb = {};
    // Device and inode compare the objects themselves, so hard links and different spellings of
    // one path match.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // One of them is still to be made: where it would be made is what counts.
    return ResolvePath(a) == ResolvePath(b);
}

// Only 'a' to 'z' change, so UTF-8 bytes and the C locale have no effect.
std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::vector<std::string> NamesInFolder(int dirFd) {
    std::vector<std::string> names;
    // The listing works on a duplicate, so closedir closes only the copy and dirFd stays open for
    // the caller.
    const int copy = ::fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    // The copy shares its position with dirFd, which an earlier listing moved.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..")
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace platform
