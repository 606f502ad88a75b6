#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace platform {

// An open folder descriptor, closed with the object.
class FolderHandle {
public:
    FolderHandle() = default;
    explicit FolderHandle(int fd) : m_fd(fd) {}
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;
    FolderHandle(FolderHandle&& other) noexcept;
    FolderHandle& operator=(FolderHandle&& other) noexcept;

    bool IsOpen() const { return m_fd >= 0; }
    int Get() const { return m_fd; }

private:
    int m_fd = -1;
};

// A folder as the path names it, links followed: for a folder the user named himself. Not open
// on failure, errno set.
FolderHandle OpenFolder(const std::string& path);

// What OpenFolderBelow found.
struct FolderBelow {
    FolderHandle Folder; // open on success
    int Error = 0;       // ELOOP: a link; ENOTDIR: not a folder; EINVAL: ".."; else the system's
    std::string Failed;  // the relative path up to the component that failed, without a final "/"
};

// Opens the folder `relative` below the open folder root ("" or "." is root itself), one
// component at a time, never following a link: a component that is a link, whatever it points
// to, fails with ELOOP, one that is something else than a folder with ENOTDIR. With create,
// missing components are made (mode 0777 less the umask). Empty and "." components are passed
// over; ".." is refused, it would lead out of root.
FolderBelow OpenFolderBelow(int root, std::string_view relative, bool create);

// Opens the folder an absolute path names, one component at a time from the root, following
// only links that no other user could have planted: a link of this user or root in a folder
// that is this user's or root's and that nobody else may write. Any other link fails with
// ELOOP, Failed then being the path (absolute, as walked) of that link. With create, missing
// components are made (mode 0777 less the umask). A path that is not absolute fails (EINVAL).
FolderBelow OpenFolderByPath(const std::string& path, bool create);

// An existing regular file `name` of the open folder, opened for writing in place, the link
// not followed when name is one (ELOOP), without waiting on a pipe or a device, which are
// refused (EINVAL), as are folders (EISDIR). -1 with errno set on failure.
int OpenFileForOverwrite(int folder, const std::string& name);

} // namespace platform
