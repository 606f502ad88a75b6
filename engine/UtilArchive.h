#pragma once

#include "engine/MemberPacker.h"
#include "platform/RunFolder.h"

#include <memory>
#include <string>

class TArchiveSession;
struct EngineContext;

// Engine globals, set by the archiver's dialogs and read by the runs.
extern bool StopRequested;
extern int RestoreMode;           // 0 every member in file order, else the selected rows
extern bool RestoreToOrigin;      // each member back into its stored folder
extern bool RestoreRebuildTree;   // recreate the stored tree under RestoreFolder
extern std::string RestoreFolder; // chosen folder, ending in "/"

// The one temporary gzip file of a run, inside the run's private folder in the work folder.
inline constexpr char kTempGzName[] = "tempQMZ.tmp";
inline std::string TempGzPath(platform::RunFolder& run) {
    return run.File(kTempGzName);
}

// The work-folder rule: TempDir falls back to the system's temporary folder when it is not an
// existing folder, and ends in "/"; both written back to the session. Returns the folder.
// A folder that exists but that others may write in without its sticky bit counts as missing.
std::string ApplyWorkFolderRule(TArchiveSession& session);
// The work-folder rule, then the run's private folder in the work folder; when the folder takes
// none, it counts as missing as well and the system's temporary folder is used (and written
// back). RunFolderError when that one takes none either.
std::unique_ptr<platform::RunFolder> MakeRunFolder(TArchiveSession& session);

// What a load found beyond the rows it listed.
struct LoadResult {
    // The walk stopped at a damaged record: the members after it could not be listed, so an
    // unattended update must not rewrite the archive from the rows.
    bool damaged = false;
    // The file failed the signature test (its box was shown): no member could be listed.
    bool notArchive = false;
};

// Loads ArchiveFile into the listing.
// rowStates false leaves every row at state 0 without looking at the files on disk: for the
// unattended run, where no one sees the states.
LoadResult LoadArchive(const EngineContext& host, bool showWait, void* sender,
                       bool rowStates = true);
// Rewrites the header comment of ArchiveFile in place from the comment field.
void UpdateArchiveHeader(const EngineContext& host);
// Interactive update inside the progress dialog.
void UpdateArchive(const EngineContext& host, void* sender);
// Unattended update: no display, no stop, no per-file messages. NotUpdated when the run ended
// without replacing the archive, after its journal line (the lock held, the disk too full, the
// replacement failed part-way) or because the pass was refused (the old archive's signature,
// shown in its box); errors go to the caller.
enum class AutoUpdateResult { Updated, NotUpdated };
// ahead: a packer that was given the files of new rows while they were added (Hint); the
// pass takes over what it packed, and packs itself what it did not.
AutoUpdateResult AutoUpdateArchive(const EngineContext& host,
                                   std::unique_ptr<MemberPacker> ahead = {});
// Finishes, for the unattended run and before its load, a copy over ArchiveFile in place that
// an earlier run left unfinished, so that the load reads the whole archive and not the damage
// of the copy. Says it in the journal; false when it could not be finished (the journal names
// the kept archive, or the error goes to the caller when there is no journal). True when there
// was nothing to finish, or when another run holds the archive: the update tells that.
bool FinishInterruptedAutoUpdate(const EngineContext& host);
// Restores members by the restore settings inside the progress dialog.
void RestoreFiles(const EngineContext& host);
