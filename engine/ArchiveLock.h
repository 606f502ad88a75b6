#pragma once

#include <string>

// Keeps one archive from being updated by two processes at once (the unattended run while the
// archiver is open). The lock is an advisory flock on a small file named from a hash of the
// archive's resolved path, kept in $XDG_RUNTIME_DIR (else /tmp): not beside the archive, and not
// on the archive itself, whose inode the update replaces.
class ArchiveLock {
public:
    // Tries once, without waiting. FileCreateError when no lock file can be made at all.
    explicit ArchiveLock(const std::string& archivePath);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // False when another process holds the lock for this archive.
    bool Acquired() const { return m_fd >= 0; }
    const std::string& LockFile() const { return m_lockFile; }

    // The lock file's path for an archive.
    static std::string LockFileFor(const std::string& archivePath);
    // The error box's text for an archive whose lock another process holds.
    static std::string HeldMessage(const std::string& archivePath);

private:
    std::string m_lockFile;
    int m_fd = -1;
};
