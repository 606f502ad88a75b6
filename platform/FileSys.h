#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

// File and path services. Paths are byte strings (UTF-8 by convention), folders end in "/".
// A path that is empty or holds a NUL byte names no file: nothing exists under it, and
// nothing is made or removed through it.
namespace platform {

bool NamesAFile(const std::string& path);

// A file that exists and is not a folder (a link is followed).
bool FileExists(const std::string& path);
// A regular file that exists (a link is followed): no folder, pipe, device or socket.
bool RegularFileExists(const std::string& path);
// A folder that exists (a link is followed).
bool DirectoryExists(const std::string& path);
// Whether users other than this process's may add or replace names in a folder of that mode
// and group, the sticky bit aside: every user may, or a group other than the process's own.
bool FolderWritableByOthers(std::uint32_t mode, std::uint32_t gid);
// The error that refuses to start program from the programs' folder exeDir when users other
// than this one may put or replace names there (a folder they may write without the sticky
// bit): its programs, settings and journal could be replaced. Empty when the folder is safe or
// cannot be looked at.
std::string ProgramFolderRefusal(const std::string& exeDir, const std::string& program);
// Size in bytes of a file (not a folder); nullopt when there is none.
std::optional<std::int64_t> FileSize64(const std::string& path);
// Last-write time of a file or folder; nullopt when there is none.
std::optional<std::time_t> FileModTime(const std::string& path);

// Which file a name stood for at one moment: the same file, unchanged, has the same identity;
// a file replaced under its name, rewritten in place or changed in its attributes has another.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeSec = 0;
    std::int64_t mtimeNsec = 0;
    std::int64_t ctimeSec = 0;
    std::int64_t ctimeNsec = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of an open file; nullopt when it cannot be read.
std::optional<FileIdentity> FileIdentityOf(int fd);
// The identity of the file a path names now (a link is followed); nullopt when none (or a
// folder) is there.
std::optional<FileIdentity> FileIdentityOf(const std::string& path);

// The names in the folder open as dirFd ("." and ".." left out), from its start; none when it
// cannot be read.
std::vector<std::string> NamesInFolder(int dirFd);

bool DeleteFile(const std::string& path);
// rename(2): replaces an existing target atomically.
bool RenameFile(const std::string& from, const std::string& to);
// Creates the folder and every missing parent; true when it exists afterwards.
bool ForceDirectories(const std::string& path);

// "/a/b/c.txt" -> "c.txt"
std::string ExtractFileName(const std::string& path);
// "/a/b/c.txt" -> "/a/b/" (with its "/"); "" when the path has no folder part
std::string ExtractFilePath(const std::string& path);
// "c.tar.gz" -> ".gz"; "" when the name has no point
std::string ExtractFileExt(const std::string& path);
// Replaces or adds the extension (ext with its point).
std::string ChangeFileExt(const std::string& path, const std::string& ext);
std::string IncludeTrailingPathDelimiter(const std::string& path);
std::string ExcludeTrailingPathDelimiter(const std::string& path);

// Resolved absolute path of an existing file (links, "." and ".." resolved); the path as given
// when it cannot be resolved.
std::string CanonicalPath(const std::string& path);
// Absolute form of a path without touching the disk: relative to the current folder, ".", ".."
// and repeated "/" resolved by name, links kept as named, no trailing "/" (but for "/").
// Empty stays empty.
std::string AbsolutePath(const std::string& path);
// Two paths that name one file: the same file-system object (device and inode) when both
// exist, else the same path once links, "." and ".." are resolved (ResolvePath). An empty path
// names no file.
bool SameFile(const std::string& a, const std::string& b);

// Upper-cases ASCII letters only (extensions, masks).
std::string AsciiUpper(std::string s);

} // namespace platform
