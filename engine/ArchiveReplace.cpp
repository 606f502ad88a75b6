#include "engine/ArchiveReplace.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool& CopyOnly()
{
    static bool on = false;
    return on;
}

// The rename is only durable once the folder entry is.
void SyncFolderOf(const std::string& file)
{
    std::string folder = platform::ExtractFilePath(file);
    if (folder.empty())
        folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

// Syncs the file and gives it the mode of the archive it replaces.
void SealFile(const std::string& path, std::optional<mode_t> mode)
{
    platform::FileStream file(path, platform::OpenMode::ReadWrite);
    if (mode)
        (void)::fchmod(file.Handle(), *mode);
    file.Flush();
    file.Close();
}

void RenameOver(const std::string& from, const std::string& to)
{
    if (!platform::RenameFile(from, to))
        throw platform::FileCreateError(to, errno);
}

} // namespace

std::string CreateFreshFile(const std::string& path)
{
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw platform::FileCreateError(path, errno);
    ::close(fd);
    return path;
}

void SetReplaceByCopyOnly(bool on)
{
    CopyOnly() = on;
}

void ReplaceArchiveFile(const std::string& newArchive, const std::string& target)
{
    // Through a link the file it names is replaced, as a copy over the link would have done.
    const std::string dest = platform::ResolvePath(target);
    std::optional<mode_t> mode;
    struct stat old {};
    if (::stat(dest.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        // A rename would get past a write-protected archive, which a copy over it cannot.
        if (::access(dest.c_str(), W_OK) != 0)
            throw platform::FileCreateError(dest, errno);
        mode = old.st_mode & 07777;
    }

    if (!CopyOnly()) {
        SealFile(newArchive, mode);
        if (platform::RenameFile(newArchive, dest)) {
            SyncFolderOf(dest);
            return;
        }
        if (errno != EXDEV)
            throw platform::FileCreateError(dest, errno);
    }

    const std::string part = platform::ExtractFilePath(dest) + "." + platform::ExtractFileName(dest) + "." +
                             std::to_string(::getpid()) + ".tmp";
    CreateFreshFile(part);
    try {
        {
            platform::FileStream in(newArchive, platform::OpenMode::Read);
            platform::FileStream out(part, platform::OpenMode::ReadWrite);
            platform::CopyStreamBytes(in, out, in.Size());
            if (mode)
                (void)::fchmod(out.Handle(), *mode);
            out.Flush();
            out.Close();
        }
        RenameOver(part, dest);
    } catch (...) {
        platform::DeleteFile(part);
        throw;
    }
    SyncFolderOf(dest);
}
