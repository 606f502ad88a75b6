#pragma once

#include "platform/Errors.h"

#include <optional>
#include <string>
#include <vector>

// Making and placing the files of an update so that a failure at any moment leaves the archive
// either as it was or whole in its new state.

// Creates an empty file under path with the default mode. Whatever lay under that name is
// removed first and O_EXCL refuses anything that appears meanwhile, so nothing planted in a
// shared folder is ever written through. Returns path; FileCreateError when it cannot be made.
std::string CreateFreshFile(const std::string& path);

// The copy of the new archive over the archive in place failed part-way: the archive may be
// damaged, and the new archive, whole and synced, was kept. what() is the message for the user,
// "La mise à jour de l'archive < name > a échoué," CR "la nouvelle archive est conservée dans
// < path >".
class ArchiveKeptError : public platform::Error {
public:
    ArchiveKeptError(const std::string& archive, const std::string& kept, int sysError);
    const std::string& Archive() const { return m_archive; }
    const std::string& Kept() const { return m_kept; }

private:
    std::string m_archive;
    std::string m_kept;
};

// The kept copy that would finish an interrupted copy over the archive in place is not the whole
// new archive that was made (cut short, replaced, damaged): it is not used, the archive is left
// as it is. what() is the message for the user.
class KeptCopyDamagedError : public platform::Error {
public:
    KeptCopyDamagedError(const std::string& archive, const std::string& kept);
    const std::string& Archive() const { return m_archive; }
    const std::string& Kept() const { return m_kept; }

private:
    std::string m_archive;
    std::string m_kept;
};

// Puts the finished new archive in place of target (through a link, onto the file it names).
// The archive keeps its mode, and its owner and group where the process may give them. On the
// same file system the new archive is synced and renamed over the target; elsewhere it is
// copied into a file of this process beside the target, which is synced and then renamed over
// it; the folder is synced after the rename.
// When the archive's folder takes no new file but the archive may be written, or when a file of
// this process cannot take the archive's owner or group, the new archive is first synced and
// moved out to keepFolder (the user's data folder instead when keepFolder is the system's
// temporary folder) under a name of its own (mode 0600), then copied over the archive in place,
// terminating signals held, with a record of the copy that lets a later run finish it; on
// success that copy and the record are removed. If the copy in place fails,
// ArchiveKeptError names the copy kept; any other failure raises the platform's errors with the
// target untouched and no file of ours left beside it.
// newArchive is consumed by a rename; otherwise it is left for the caller to delete.
void ReplaceArchiveFile(const std::string& newArchive, const std::string& target,
                        const std::string& keepFolder);

// A copy over target in place that an earlier run began and did not end (killed, or failed
// half-way) is finished from the whole new archive it kept, named by its record in the user's
// data folder ($XDG_DATA_HOME/vandrel/). The kept copy's path once finished; nullopt when none
// was pending; ArchiveKeptError when it cannot be finished. Only a copy whose record proves
// that the archive is the very file it was interrupted in, untouched since, is finished, and
// only from a kept copy that is whole (KeptCopyDamagedError otherwise, the archive untouched).
// abandoned, when given, receives the kept copies of interrupted copies over target that are
// not used because the archive is no longer the file they were interrupted in (replaced or
// written since): those copies stay where they are, and their records go.
std::optional<std::string> FinishKeptReplacement(const std::string& target,
                                                 std::vector<std::string>* abandoned = nullptr);

// The box of the interactive update when such a kept copy was not used.
std::string AbandonedReplacementMessage(const std::string& archiveName, const std::string& kept);

// Test seam: always take the copy route, as when the work folder is on another file system.
void SetReplaceByCopyOnly(bool on);
