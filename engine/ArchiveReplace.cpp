#include "engine/ArchiveReplace.h"

#include "engine/ArchiveFormat.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/InPlaceWrite.h"
#include "platform/Mounts.h"
#include "platform/Shell.h"
#include "platform/SignalCleanup.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The user's own folder for what must outlive a run and a restart: the records of copies over
// an archive in place, and the kept new archive when the work folder is the system's temporary
// one, which may be emptied. "" when it cannot be had (or is not there, unless make): a real
// folder of this user, 0700.
std::string DurableFolder(bool make = true) {
    const std::string data = platform::DataHome();
    if (data.empty())
        return {};
    const std::string folder = data + "vandrel/";
    if (make)
        platform::ForceDirectories(folder);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0))
        return {};
    return folder;
}

// Where a new archive is kept while it is copied over the archive in place.
std::string KeepFolderFor(const std::string& workFolder) {
    const std::string work = platform::IncludeTrailingPathDelimiter(workFolder);
    if (work == platform::IncludeTrailingPathDelimiter(platform::TempPath())) {
        const std::string durable = DurableFolder();
        if (!durable.empty())
            return durable;
    }
    return work;
}

// The record of a copy over target in place, in the durable folder: a later run finishes the
// copy from it if this one cannot. nullptr when it cannot be made; the box or the journal line
// of a failure then is all that names the copy.
std::unique_ptr<platform::CopyRecord> RecordCopy(int keptFd, const std::string& kept, int targetFd,
                                                 const std::string& target) {
    const std::string folder = DurableFolder();
    if (folder.empty())
        return nullptr;
    try {
        const std::string record = folder + "reprise-" + platform::RandomPart() +
                                   std::string(platform::kWholeCopyMarkSuffix);
        return std::make_unique<platform::CopyRecord>(record, keptFd, platform::AbsolutePath(kept),
                                                      targetFd, platform::AbsolutePath(target));
    } catch (const platform::Error&) {
        return nullptr;
    }
}

// "<name without extension>.nouvelle<extension>", then ".nouvelle-2" and on.
std::string KeptName(const std::string& archiveName, int n) {
    const std::string ext = platform::ExtractFileExt(archiveName);
    const std::string stem = archiveName.substr(0, archiveName.size() - ext.size());
    return stem + ".nouvelle" + (n > 1 ? "-" + std::to_string(n) : std::string()) + ext;
}

// A copy of from under the new name to, which must not exist; false when it does.
// Until the copy over the archive begins, the kept copy goes with the process on a signal.
using UntilCopyBegins = std::unique_ptr<platform::RemoveOnSignal>;

bool CopyOut(const std::string& from, const std::string& to, UntilCopyBegins& onSignal) {
    int fd = -1;
    {
        const platform::HoldSignals hold;
        fd = ::open(to.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            onSignal = std::make_unique<platform::RemoveOnSignal>(to);
    }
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
        onSignal.reset();
        throw;
    }
    return true;
}

// Moves the new archive, synced and private, out to keepFolder under an unused name, where it
// stays whatever happens to the folder it was built in; its path.
std::string KeepNewArchive(const std::string& newArchive, const std::string& keepFolder,
                           const std::string& archiveName, UntilCopyBegins& onSignal) {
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
        int err = 0;
        {
            const platform::HoldSignals hold;
            err = platform::RenameNoReplace(newArchive, kept);
            if (err == 0)
                onSignal = std::make_unique<platform::RemoveOnSignal>(kept);
        }
        if (err == EEXIST)
            continue;
        if (err == EXDEV) {
            if (!CopyOut(newArchive, kept, onSignal))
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
// mode, owner, group and links. The archive is only touched once it is open for writing. A
// record of the copy stands until the archive is whole (a new one, in place of earlier, the
// record of an interrupted copy this one finishes); the copy and its record then go.
// Terminating signals are held from before the record is made until they have gone.
void CopyInPlace(const std::string& kept, const std::string& dest, const std::string& shown,
                 const std::string& earlier = {}, UntilCopyBegins* onSignal = nullptr) {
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
        // A signal never parts the record from the copy it names.
        const platform::HoldSignals hold;
        const std::unique_ptr<platform::CopyRecord> record =
            RecordCopy(in.Handle(), kept, fd, dest);
        if (record && !earlier.empty())
            ::unlink(earlier.c_str());
        // From here on the archive may be half written: the copy stays until it is whole.
        if (onSignal)
            onSignal->reset();
        platform::OverwriteInPlace(in, size, out, [&record](std::int64_t written) {
            if (record)
                record->Update(written);
        });
        out.Close();
        platform::DeleteFile(kept);
        if (record)
            ::unlink(record->Path().c_str());
        if (!earlier.empty())
            ::unlink(earlier.c_str());
    } catch (const platform::Error& e) {
        throw ArchiveKeptError(shown, kept, e.sysError());
    }
}

// Whether the kept copy is still the whole new archive that was made: the same file, of the
// size it had, with the signature and records that lead exactly to its end.
bool WholeArchiveFile(int copyFd, const platform::WholeCopyTarget& mark) {
    struct stat st {};
    if (::fstat(copyFd, &st) != 0 || st.st_dev != mark.CopyDevice || st.st_ino != mark.CopyInode ||
        st.st_size != mark.CopySize)
        return false;
    try {
        platform::FileStream file(::fcntl(copyFd, F_DUPFD_CLOEXEC, 0), mark.Copy);
        if (file.Size() != mark.CopySize || !SignatureMatches(ReadArchiveHeader(file)))
            return false;
        TArchiveEntry entry;
        const WalkResult walk =
            WalkRecords(file, entry, [](std::int64_t, const TArchiveEntry&) { return true; });
        return !walk.Damaged() && !walk.Stopped;
    } catch (const platform::Error&) {
        return false;
    }
}

// Whether a file made by this process can be given that owner and group.
bool CanGiveOwner(const Kept& old) {
    if (::geteuid() == 0)
        return true;
    if (old.uid != ::geteuid())
        return false;
    if (old.gid == ::getegid())
        return true;
    const int n = ::getgroups(0, nullptr);
    std::vector<gid_t> groups(n > 0 ? static_cast<std::size_t>(n) : 0);
    if (n > 0 && ::getgroups(n, groups.data()) == n)
        for (const gid_t g : groups)
            if (g == old.gid)
                return true;
    return false;
}

// The road for a folder that takes no new file; see ReplaceArchiveFile.
void ReplaceInPlace(const std::string& newArchive, const std::string& dest,
                    const std::string& target, const std::string& keepFolder, int refusal) {
    if (keepFolder.empty())
        throw platform::FileCreateError(dest, refusal);
    UntilCopyBegins onSignal;
    const std::string kept = KeepNewArchive(newArchive, KeepFolderFor(keepFolder),
                                            platform::ExtractFileName(target), onSignal);
    try {
        CopyInPlace(kept, dest, target, {}, &onSignal);
    } catch (const ArchiveKeptError&) {
        throw;
    } catch (...) {
        // The archive was never opened for writing: nothing to keep.
        platform::DeleteFile(kept);
        throw;
    }
}

} // namespace

KeptCopyDamagedError::KeptCopyDamagedError(const std::string& archive, const std::string& kept)
    : platform::Error("La mise à jour interrompue de l'archive < " +
                          platform::ExtractFileName(archive) +
                          " > n'a pas été achevée : la nouvelle archive conservée dans < " + kept +
                          " > est endommagée,\rl'archive n'a pas été modifiée.",
                      EINVAL),
      m_archive(archive), m_kept(kept) {}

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

    // A file of ours cannot take the archive's owner or group: the archive's own file is
    // written over instead, which keeps them.
    if (old && !CanGiveOwner(*old))
        return ReplaceInPlace(newArchive, dest, target, keepFolder, EPERM);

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

std::string AbandonedReplacementMessage(const std::string& archiveName, const std::string& kept) {
    return "La mise à jour interrompue de l'archive < " + archiveName +
           " > n'a pas été achevée : l'archive a été remplacée ou modifiée depuis,\rla nouvelle "
           "archive est conservée dans < " +
           kept + " >";
}

std::optional<std::string> FinishKeptReplacement(const std::string& target,
                                                 std::vector<std::string>* abandoned) {
    const std::string folder = DurableFolder(false);
    if (folder.empty())
        return std::nullopt;
    const std::string dest = platform::ResolvePath(target);
    const platform::FolderHandle dir = platform::OpenFolder(folder);
    if (!dir.IsOpen())
        return std::nullopt;
    std::vector<std::string> records;
    if (DIR* list = ::fdopendir(::fcntl(dir.Get(), F_DUPFD_CLOEXEC, 0))) {
        while (const dirent* entry = ::readdir(list)) {
            const std::string name = entry->d_name;
            if (name.starts_with("reprise-") && name.ends_with(platform::kWholeCopyMarkSuffix))
                records.push_back(name);
        }
        ::closedir(list);
    }
    for (const std::string& name : records) {
        const std::optional<platform::WholeCopyTarget> mark =
            platform::ReadWholeCopyMark(dir.Get(), name);
        if (!mark || mark->Path != dest)
            continue;
        const std::string record = folder + name;
        const int copy = ::open(mark->Copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        const int archive = ::open(dest.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        const platform::FolderHandle copyFd(copy);
        const platform::FolderHandle archiveFd(archive);
        struct stat st {};
        // The copy is gone, or is no file of ours: nothing to finish.
        if (copy < 0 || ::fstat(copy, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid()) {
            ::unlink(record.c_str());
            continue;
        }
        if (archive >= 0 && platform::SameContent(archive, copy)) {
            // The copy had ended: only its files were left.
            platform::DeleteFile(mark->Copy);
            ::unlink(record.c_str());
            return mark->Copy;
        }
        // The archive was replaced by other means since, or written: it is not the file the
        // copy was interrupted in, and is never touched. The kept copy stays where it is.
        if (archive < 0 || !platform::TargetAsTheCopyLeftIt(*mark, archive, copy)) {
            ::unlink(record.c_str());
            if (abandoned)
                abandoned->push_back(mark->Copy);
            continue;
        }
        if (!WholeArchiveFile(copy, *mark)) {
            // Nothing was written over the archive yet: it is whole, and the record has no use.
            if (mark->Written == 0)
                ::unlink(record.c_str());
            throw KeptCopyDamagedError(target, mark->Copy);
        }
        CopyInPlace(mark->Copy, dest, target, record);
        return mark->Copy;
    }
    return std::nullopt;
}
