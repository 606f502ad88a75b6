#include "engine/ArchiveReplace.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/Shell.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool& CopyOnly() {
    static bool on = false;
    return on;
}

// What the archive being replaced has to keep.
struct Kept {
    mode_t mode;
    uid_t uid;
    gid_t gid;
};

// The folder refuses a new name in it, while the archive itself may still be writable.
bool FolderRefuses(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// Syncs the file, after giving it the mode, owner and group of the archive it replaces.
void SealFile(const std::string& path, const std::optional<Kept>& old) {
    platform::FileStream file(path, platform::OpenMode::ReadWrite);
    if (old) {
        // Not permitted for another owner unless root: the file stays the process's own.
        (void)!::fchown(file.Handle(), old->uid, old->gid);
        // After the owner, which clears the set-id bits.
        (void)::fchmod(file.Handle(), old->mode);
    }
    file.Flush();
    file.Close();
}

// "<name without extension>.nouvelle<extension>", then ".nouvelle-2" and on.
std::string KeptName(const std::string& archiveName, int n) {
    const std::string ext = platform::ExtractFileExt(archiveName);
    const std::string stem = archiveName.substr(0, archiveName.size() - ext.size());
    return stem + ".nouvelle" + (n > 1 ? "-" + std::to_string(n) : std::string()) + ext;
}

// A copy of from under the new name to, which must not exist; false when it does.
bool CopyOut(const std::string& from, const std::string& to) {
    const int fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return false;
        throw platform::FileCreateError(to, errno);
    }
    try {
        platform::FileStream in(from, platform::OpenMode::Read);
        platform::FileStream out(fd, to);
        platform::CopyStreamBytes(in, out, in.Size());
        out.Flush();
        out.Close();
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
    return true;
}

// Moves the new archive, synced and private, out to keepFolder under an unused name, where it
// stays whatever happens to the folder it was built in; its path.
std::string KeepNewArchive(const std::string& newArchive, const std::string& keepFolder,
                           const std::string& archiveName) {
    {
        // Read only: the mode given by SealFile may deny us writing our own file.
        platform::FileStream file(newArchive, platform::OpenMode::Read);
        (void)::fchmod(file.Handle(), 0600);
        file.Flush();
        file.Close();
    }
    const std::string folder = platform::IncludeTrailingPathDelimiter(keepFolder);
    for (int n = 1; n <= 1000; ++n) {
        const std::string kept = folder + KeptName(archiveName, n);
        const int err = platform::RenameNoReplace(newArchive, kept);
        if (err == EEXIST)
            continue;
        if (err == EXDEV) {
            if (!CopyOut(newArchive, kept))
                continue;
        } else if (err != 0) {
            throw platform::FileCreateError(kept, err);
        }
        platform::SyncFolderOf(kept);
        return kept;
    }
    throw platform::FileCreateError(folder + KeptName(archiveName, 1), EEXIST);
}

// Writes the kept copy over the archive's own file: the archive keeps its inode, and with it its
// mode, owner, group and links. The archive is only touched once it is open for writing.
void CopyInPlace(const std::string& kept, const std::string& dest, const std::string& shown) {
    platform::FileStream in(kept, platform::OpenMode::Read);
    const std::int64_t size = in.Size();
    // Not blocking on a pipe swapped in under the name; not written through a link.
    const int fd = ::open(dest.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw platform::FileOpenError(dest, errno);
    platform::FileStream out(fd, dest);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw platform::FileOpenError(dest, EINVAL);
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        platform::CopyStreamBytes(in, out, size);
        out.Truncate(size);
        out.Flush();
        out.Close();
    } catch (const platform::Error& e) {
        throw ArchiveKeptError(shown, kept, e.sysError());
    }
}

// The road for a folder that takes no new file; see ReplaceArchiveFile.
void ReplaceInPlace(const std::string& newArchive, const std::string& dest,
                    const std::string& target, const std::string& keepFolder, int refusal) {
    if (keepFolder.empty())
        throw platform::FileCreateError(dest, refusal);
    const std::string kept =
        KeepNewArchive(newArchive, keepFolder, platform::ExtractFileName(target));
    try {
        CopyInPlace(kept, dest, target);
    } catch (const ArchiveKeptError&) {
        throw;
    } catch (...) {
        // The archive was never opened for writing: nothing to keep.
        platform::DeleteFile(kept);
        throw;
    }
    platform::DeleteFile(kept);
}

} // namespace

ArchiveKeptError::ArchiveKeptError(const std::string& archive, const std::string& kept,
                                   int sysError)
    : platform::Error("La mise à jour de l'archive < " + platform::ExtractFileName(archive) +
                          " > a échoué,\rla nouvelle archive est conservée dans < " + kept + " >",
                      sysError),
      m_archive(archive), m_kept(kept) {}

std::string CreateFreshFile(const std::string& path) {
    ::unlink(path.c_str());
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        throw platform::FileCreateError(path, errno);
    ::close(fd);
    return path;
}

void SetReplaceByCopyOnly(bool on) {
    CopyOnly() = on;
}

void ReplaceArchiveFile(const std::string& newArchive, const std::string& target,
                        const std::string& keepFolder) {
    // Through a link the file it names is replaced, as a copy over the link would have done.
    const std::string dest = platform::ResolvePath(target);
    std::optional<Kept> old;
    struct stat st {};
    if (::stat(dest.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // A rename would get past a write-protected archive, which a copy over it cannot.
        if (::access(dest.c_str(), W_OK) != 0)
            throw platform::FileCreateError(dest, errno);
        old = Kept{st.st_mode & 07777, st.st_uid, st.st_gid};
    }

    if (!CopyOnly()) {
        SealFile(newArchive, old);
        if (platform::RenameFile(newArchive, dest)) {
            platform::SyncFolderOf(dest);
            return;
        }
        const int err = errno;
        if (old && FolderRefuses(err))
            return ReplaceInPlace(newArchive, dest, target, keepFolder, err);
        if (err != EXDEV)
            throw platform::FileCreateError(dest, err);
    }

    try {
        platform::AtomicFile file(dest, old ? old->mode : platform::UmaskedMode(0666));
        if (old)
            file.KeepOwner(old->uid, old->gid);
        platform::FileStream in(newArchive, platform::OpenMode::Read);
        platform::CopyStreamBytes(in, file.Stream(), in.Size());
        file.Commit();
    } catch (const platform::FileCreateError& e) {
        // Made beside the archive, or renamed over it: either is what the folder refuses.
        if (old && FolderRefuses(e.sysError()))
            return ReplaceInPlace(newArchive, dest, target, keepFolder, e.sysError());
        throw;
    }
}
