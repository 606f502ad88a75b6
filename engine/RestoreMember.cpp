#include "engine/RestoreMember.h"

#include "engine/Gzip.h"
#include "engine/MemberExpander.h"
#include "engine/ParallelExpander.h"
#include "platform/AtomicFile.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/HiddenFiles.h"
#include "platform/InPlaceWrite.h"
#include "platform/SignalCleanup.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileStream;

namespace {

// Why the last expansion of this thread ended with DestinationNotCreated.
thread_local int t_unwritten = 0;

// DestinationNotCreated, the code of a file that cannot be made, renamed or written, its reason
// kept.
int Unwritten(int err) {
    t_unwritten = err;
    return GzipResult::DestinationNotCreated;
}

// A folder that takes no new file, where the file itself may still be writable.
bool RefusesNewFiles(int err) {
    return err == EACCES || err == EPERM || err == EROFS;
}

// The member's bytes into out: expanded now, or written from what was expanded ahead.
int FillMember(TMemberExpander& expander, const TPackedMember& member, FileStream& out) {
    if (member.Expanded != nullptr) {
        int err = 0;
        const int code = WriteExpanded(*member.Expanded, out, member.Progress, &err);
        // A write refused: the file could not be written, as for any other road.
        return code == GzipResult::NotWhole ? Unwritten(err) : code;
    }
    return expander.Expand(member.Offset, member.PackedSize, out, member.Progress);
}

// The expanded member, an unnamed file, takes the place of what already has its name in one
// rename, from a hidden name of its own. Closes out; Done, or DestinationNotCreated with the old
// file kept.
int ReplaceByUnnamedFile(FileStream& out, const std::string& self, int folderFd,
                         const std::string& folderPath, const std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string hidden =
            "." + name.substr(0, 200) + "." + platform::RandomPart() + ".tmp";
        // Known to the signal clean-up before it exists: a signal at any moment leaves nothing.
        const platform::RemoveOnSignal onSignal(folderPath + hidden);
        const platform::NotedHiddenFile noted(folderFd, hidden);
        if (::linkat(AT_FDCWD, self.c_str(), folderFd, hidden.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST)
                continue;
            return Unwritten(errno);
        }
        int err = 0;
        try {
            out.Close();
            if (::renameat(folderFd, hidden.c_str(), folderFd, name.c_str()) == 0)
                return GzipResult::Done;
            err = errno;
        } catch (const platform::Error& e) {
            err = e.sysError();
        }
        ::unlinkat(folderFd, hidden.c_str(), 0);
        return Unwritten(err);
    }
    return Unwritten(EEXIST);
}

// The short road for a new file: expanded into an unnamed file of the folder (O_TMPFILE), which
// no other process can open by a name and which vanishes with this one however it ends, then
// linked under its name once whole; half the work of a hidden file renamed. nullopt, with
// nothing made, where the folder takes no such file (file systems without them, a folder that
// takes no new file, no /proc to link from): the hidden file's road then does it all.
// A member expanded ahead into a nameless file takes its name by a link, or over what has it;
// nullopt when it lies on another file system than the folder: its bytes are then copied.
std::optional<int> PlaceUnnamedFile(FileStream& out, int folderFd, const std::string& folderPath,
                                    const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(out.Handle());
    if (::linkat(AT_FDCWD, self.c_str(), folderFd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        try {
            out.Close();
        } catch (const platform::Error& e) {
            // Its last data may be lost: the name it just took is given up again.
            ::unlinkat(folderFd, name.c_str(), 0);
            return Unwritten(e.sysError());
        }
        return GzipResult::Done;
    }
    if (errno == EEXIST)
        return ReplaceByUnnamedFile(out, self, folderFd, folderPath, name);
    return std::nullopt;
}

std::optional<int> ExpandIntoUnnamedFile(TMemberExpander& expander, const TPackedMember& member,
                                         int folderFd, const std::string& folderPath,
                                         const std::string& name, mode_t mode) {
    if (ExpandedMember* ahead = member.Expanded; ahead != nullptr && ahead->unnamed) {
        if (ahead->code != GzipResult::Done)
            return ahead->code;
        if (const std::optional<int> placed =
                PlaceUnnamedFile(*ahead->unnamed, folderFd, folderPath, name)) {
            // Expanded on another thread: its bar moves here, at once.
            if (*placed == GzipResult::Done && member.Progress != nullptr) {
                member.Progress->BeginProgress();
                member.Progress->FollowProgress(1, 1);
            }
            return placed;
        }
    }
    const int fd = ::openat(folderFd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode & 07777);
    if (fd < 0)
        return std::nullopt;
    FileStream out(fd, folderPath + name);
    // Made in its folder, it has what the folder gives a new file (default ACL, umask, group);
    // another mode is given whatever the umask, as on the other road.
    if (!platform::IsMadeThere(mode) && ::fchmod(fd, mode & 07777) != 0)
        return std::nullopt;
    const int code = FillMember(expander, member, out);
    if (code != GzipResult::Done)
        return code;
    return PlaceUnnamedFile(out, folderFd, folderPath, name);
}

// For a folder that takes no new file: the member is expanded whole in a scratch file of the
// run's folder, and checked, before anything is written over the existing file in place. Result
// code of the expansion, or DestinationNotCreated when the file cannot be opened or written.
int ExpandInPlace(TMemberExpander& expander, const TPackedMember& member, int folderFd,
                  const std::string& target, const std::string& name,
                  const ScratchSource& scratch) {
    const int fd = platform::OpenFileForOverwrite(folderFd, name);
    if (fd < 0)
        return Unwritten(errno);
    FileStream out(fd, target);
    try {
        // Never committed: only a scratch copy, gone with the object.
        platform::AtomicFile whole(scratch());
        FileStream& expanded = whole.Stream();
        const int code = FillMember(expander, member, expanded);
        if (code != GzipResult::Done)
            return code;
        // The copy outlives a kill half-way, and a signal waits until the file is whole.
        const platform::WholeCopyMark mark(whole.TempPath(), fd, target);
        platform::OverwriteInPlace(expanded, expanded.Size(), out);
        out.Close();
    } catch (const platform::Error& e) {
        return Unwritten(e.sysError());
    }
    return GzipResult::Done;
}

} // namespace

// A NUL would cut the path short in every system call; show it rather than lose the rest.
std::string Shown(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c == '\0')
            c = '?';
    return s;
}

bool IsSafeMemberName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string InvalidMemberNameMessage(std::string_view name) {
    return "Le nom du fichier < " + Shown(name) +
           " > n'est pas valide,\rce fichier n'est pas restauré.";
}

std::string InvalidMemberFolderMessage(std::string_view folder, std::string_view name) {
    return "Le dossier < " + Shown(folder) + " > du fichier < " + Shown(name) +
           " > n'est pas valide,\rce fichier n'est pas restauré.";
}

std::string LinkInFolderMessage(std::string_view target, std::string_view link) {
    return "Impossible de restaurer le fichier < " + Shown(target) + " >,\rle dossier < " +
           Shown(link) + " > est un lien symbolique.";
}

std::string DecompressFailedMessage(std::string_view name) {
    return "Impossible de décompresser le fichier < " + Shown(name) + " >";
}

int ExpandIntoFolder(TMemberExpander& expander, const TPackedMember& member, int folderFd,
                     const std::string& folderPath, const std::string& name, mode_t mode,
                     const std::string& scratch) {
    return ExpandIntoFolder(expander, member, folderFd, folderPath, name, mode,
                            ScratchSource([&scratch] { return scratch; }));
}

int ExpandIntoFolder(TMemberExpander& expander, const TPackedMember& member, int folderFd,
                     const std::string& folderPath, const std::string& name, mode_t mode,
                     const ScratchSource& scratch) {
    if (const std::optional<int> code =
            ExpandIntoUnnamedFile(expander, member, folderFd, folderPath, name, mode))
        return *code;
    const std::string target = folderPath + name;
    std::optional<platform::AtomicFile> file;
    try {
        file.emplace(folderFd, folderPath, name, mode);
        // The archive still holds every member: a sync per file would cost a restore of many
        // small files several times its writing.
        file->SkipSync();
    } catch (const platform::Error& e) {
        if (RefusesNewFiles(e.sysError()))
            return ExpandInPlace(expander, member, folderFd, target, name, scratch);
        return Unwritten(e.sysError());
    }
    const int code = FillMember(expander, member, file->Stream());
    if (code != GzipResult::Done)
        return code;
    try {
        // rename(2) replaces the old file in one step, read-only or a link; a failure keeps it.
        file->Commit();
    } catch (const platform::Error& e) {
        return Unwritten(e.sysError());
    }
    return GzipResult::Done;
}

int ExpandFailureReason(const TMemberExpander& expander, int code) {
    if (code == GzipResult::NotWhole)
        return expander.WriteError();
    return code == GzipResult::DestinationNotCreated ? t_unwritten : 0;
}

int ExpandOverTarget(TMemberExpander& expander, const TPackedMember& member,
                     const std::string& target, const std::string& scratch) {
    const std::string folder = platform::ExtractFilePath(target);
    const platform::FolderHandle open = platform::OpenFolder(folder);
    if (!open.IsOpen())
        return GzipResult::DestinationNotCreated;
    return ExpandIntoFolder(expander, member, open.Get(), folder, platform::ExtractFileName(target),
                            platform::AsMadeThere(0666), scratch);
}
