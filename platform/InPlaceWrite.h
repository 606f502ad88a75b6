#pragma once

#include "platform/FileStream.h"
#include "platform/SignalCleanup.h"

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Writing a whole file over an existing one in place, for folders that take no new file: the
// target cannot be replaced by a rename, so it is half old, half new while it is written. The
// whole copy it is written from must outlive that moment, and nothing may end it half-way.
namespace platform {

// Writes the first size bytes of whole, from its start, over the open regular file target: the
// file keeps its inode, and with it its mode, owner, group and links. Room for the bytes is
// asked for first, so that a full disk shows before a byte is overwritten; then they are
// copied, the file is cut to their size and synced. SIGTERM, SIGINT and SIGHUP are held from
// the first byte written until the file is whole on disk. The platform's errors, naming the
// target.
// written, when given, is told the bytes written so far: 0 before the first write, then after
// each write of 256 KiB and at the end, before the file is cut to its size.
void OverwriteInPlace(FileStream& whole, std::int64_t size, FileStream& target,
                      const std::function<void(std::int64_t written)>& written = {});

// Whether the two open files hold the same bytes.
bool SameContent(int a, int b);

// Ends a mark's name, beside the copy it keeps ("<copy>" + suffix).
inline constexpr std::string_view kWholeCopyMarkSuffix = ".cible";

// What a mark says: the target, by its path and the file it was when the copy began, and the
// copy's path.
struct WholeCopyTarget {
    dev_t Device = 0;
    ino_t Inode = 0;
    std::string Path;
    std::string Copy;
    // Only in a CopyRecord: the copy as it was made, and the target as the copy left it.
    bool Recorded = false;
    dev_t CopyDevice = 0;
    ino_t CopyInode = 0;
    std::int64_t CopySize = 0;
    std::int64_t Size = 0;
    timespec Modified{};
    timespec Changed{};
    std::int64_t Written = 0;
};

// The durable record of a copy written over a target in place, kept up to date while it is
// written: after each write it holds the target as the copy left it (size, modification and
// change times, bytes written), and it holds the copy as it was made (device, inode, size).
// A later run finishes only the copy that was interrupted, over the very file it was
// interrupted in, which nobody has touched since, and from the copy as it was made. Synced
// with its folder when made; the updates are not synced (a kill keeps them; after a power cut
// the record no longer matches, and the copy is left to the user).
class CopyRecord {
public:
    // FileCreateError.
    CopyRecord(const std::string& path, int copyFd, const std::string& copyPath, int targetFd,
               const std::string& targetPath);
    ~CopyRecord();
    CopyRecord(const CopyRecord&) = delete;
    CopyRecord& operator=(const CopyRecord&) = delete;

    const std::string& Path() const { return m_path; }
    // The target as it stands now, with written bytes of the copy in it.
    void Update(std::int64_t written) noexcept;

private:
    std::string m_path;
    int m_fd = -1;
    int m_targetFd = -1;
    std::string m_fixed; // the copy's fields
};

// Whether the target a record names is still the file the copy was interrupted in, as the copy
// left it (a record of the older form, without the target's state, never is), with the first
// bytes it wrote there equal to the copy's.
bool TargetAsTheCopyLeftIt(const WholeCopyTarget& record, int targetFd, int copyFd);

// Writes the mark markPath for the whole copy at copyPath while it is written over the target
// (open as targetFd) in place; synced with its folder when durable. FileCreateError.
void WriteWholeCopyMark(const std::string& markPath, const std::string& copyPath, int targetFd,
                        const std::string& targetPath, bool durable);

// A mark beside the copy ("<copy>" + kWholeCopyMarkSuffix) for as long as the object lives: no
// clean-up of a dead run's files removes the copy meanwhile. Removed with the object, and on a
// terminating signal (which a HoldSignals defers until the target is whole).
class WholeCopyMark {
public:
    WholeCopyMark(const std::string& copyPath, int targetFd, const std::string& targetPath);
    ~WholeCopyMark();
    WholeCopyMark(const WholeCopyMark&) = delete;
    WholeCopyMark& operator=(const WholeCopyMark&) = delete;

private:
    std::string m_path;
    RemoveOnSignal m_onSignal;
};

// The mark named markName in the open folder dirFd; nullopt when it is none (not a regular
// file of this user, not readable, not of the mark's form).
std::optional<WholeCopyTarget> ReadWholeCopyMark(int dirFd, const std::string& markName);

// For the clean-up of a dead run's folder dirFd: whether the mark named markName keeps the copy
// beside it, because its target still is the file the copy was begun over and differs from it.
bool CopyStillNeeded(int dirFd, const std::string& markName);

} // namespace platform
