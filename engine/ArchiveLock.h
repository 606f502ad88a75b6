#pragma once

#include <string>

// Keeps one archive from being updated by two processes at once (the unattended run while the
// archiver is open). The lock is an advisory flock on a small file named from a hash of the
// archive's resolved path, kept in the user's private runtime folder (platform::RuntimeFolder):
// not beside the archive, not on the archive itself, whose inode the update replaces, and not
// in a shared folder, where anyone could take the name first.
class ArchiveLock {
public:
    // Tries once, without waiting. FileCreateError when no lock file can be made at all (no
    // private runtime folder among others).
    explicit ArchiveLock(const std::string& archivePath);
    ~ArchiveLock();
    ArchiveLock(const ArchiveLock&) = delete;
    ArchiveLock& operator=(const ArchiveLock&) = delete;

    // False when another process holds the lock for this archive.
    bool Acquired() const { return m_fd >= 0; }
    const std::string& LockFile() const { return m_lockFile; }

    // The lock file's path for an archive ("" without a private runtime folder). Something
    // under that name that is no lock file of ours and cannot be removed sends the lock to
    // "<name>-1.lock" and so on, the same for every run of this user.
    static std::string LockFileFor(const std::string& archivePath);
    // The error box's text for an archive whose lock another process holds.
    static std::string HeldMessage(const std::string& archivePath);

private:
    std::string m_lockFile;
    std::string m_name; // m_lockFile inside the folder of m_dirFd
    int m_dirFd = -1;
    int m_fd = -1;
};
