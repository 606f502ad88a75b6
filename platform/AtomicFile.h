#pragma once

#include "platform/FileStream.h"
#include "platform/FolderBelow.h"
#include "platform/HiddenFiles.h"
#include "platform/SignalCleanup.h"

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace platform {

// Twelve random characters: 71 bits, not to be guessed by another user watching a folder.
// FileCreateError when the system has no randomness to give.
std::string RandomPart();

// A file that appears whole or not at all. It is written under an unguessable name in the
// folder of its target, created with O_EXCL and O_NOFOLLOW (nothing planted there is written
// through) and with its final mode from the first byte (0600 unless told otherwise), then
// committed over the target: data synced, renamed, folder synced. It is removed unless
// committed, also when the process is ended by SIGTERM, SIGINT or SIGHUP, and after a kill by
// a later process (NotedHiddenFile).
class AtomicFile {
public:
    // Beside target; the target's folder is taken as the path names it (links followed).
    explicit AtomicFile(const std::string& target, mode_t mode = 0600);
    // In an open folder, for a name without "/": nothing outside that folder is touched and
    // no link is followed. folderPath (ending in "/") only serves the messages.
    AtomicFile(int folderFd, const std::string& folderPath, const std::string& name,
               mode_t mode = 0600);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Writes go here, the position at the start.
    FileStream& Stream() { return m_stream; }
    const std::string& TempPath() const { return m_tempPath; }
    const std::string& Target() const { return m_target; }

    // Owner and group the file takes before it is renamed, where the process may give them.
    void KeepOwner(uid_t uid, gid_t gid) { m_owner = std::make_pair(uid, gid); }
    // Commit without syncing the data and the folder: the file still appears whole and a
    // failure keeps the target, but a power cut soon after may lose the new file. For runs of
    // many files that can be made again, such as a restore from an archive, where a sync per
    // file would cost many times the writing itself.
    void SkipSync() { m_sync = false; }
    // Synced, renamed over the target, the folder synced. FileCreateError (naming the target)
    // or StreamWriteError; the temporary file is removed on failure.
    void Commit();
    // Removes the temporary file; nothing happens to the target.
    void Drop() noexcept;

private:
    void Create(const std::string& name, mode_t mode);

    FolderHandle m_dir;
    std::string m_name;
    std::string m_tempName;
    std::string m_tempPath;
    std::string m_target;
    mode_t m_mode;
    std::optional<std::pair<uid_t, gid_t>> m_owner;
    FileStream m_stream{-1, std::string()};
    std::unique_ptr<RemoveOnSignal> m_onSignal;
    std::unique_ptr<NotedHiddenFile> m_noted;
    bool m_done = false;
    bool m_sync = true;
};

// Syncs the folder that holds path, so that a new name or a rename in it is durable.
void SyncFolderOf(const std::string& path);

// The mode open() would give a file created with this mode under the process's umask: what a
// file written whole gets when it is to look like any new file.
mode_t UmaskedMode(mode_t mode);

} // namespace platform
