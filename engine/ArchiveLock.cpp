#include "engine/ArchiveLock.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t Fnv1a64(const std::string& text) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// "vandrel-update-<hash>", without the variant and extension.
std::string LockStem(const std::string& archivePath) {
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(Fnv1a64(platform::ResolvePath(archivePath))));
    return std::string("vandrel-update-") + hex;
}

std::string LockName(const std::string& stem, int variant) {
    return variant == 0 ? stem + ".lock" : stem + "-" + std::to_string(variant) + ".lock";
}

// Only a regular file of this user can be a lock of our runs. Anything else under the name (a
// link, a pipe that would block the open, another user's file that would be shared or refuse
// us) was put there by someone else.
bool OurLockFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// An open refused because of what lies under the name.
bool RefusedForWhatItIs(int err) {
    return err == ELOOP || err == EISDIR || err == ENXIO || err == EACCES || err == EPERM ||
           err == ETXTBSY || err == EOPNOTSUPP;
}

// Removes what lies under the name; false when it stays (a folder that is not empty...).
bool RemoveEntry(int dirFd, const std::string& name) {
    if (::unlinkat(dirFd, name.c_str(), 0) == 0 || errno == ENOENT)
        return true;
    return errno == EISDIR && ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) == 0;
}

constexpr int kVariants = 4;

} // namespace

std::string ArchiveLock::LockFileFor(const std::string& archivePath) {
    const std::string folder = platform::RuntimeFolder();
    return folder.empty() ? folder : folder + LockName(LockStem(archivePath), 0);
}

std::string ArchiveLock::HeldMessage(const std::string& archivePath) {
    return "L'archive < " + platform::ExtractFileName(archivePath) +
           " > est en cours de mise à jour par un autre programme,\rréessayez plus tard.";
}

ArchiveLock::ArchiveLock(const std::string& archivePath) {
    const std::string stem = LockStem(archivePath);
    std::string folder;
    m_dirFd = platform::OpenRuntimeFolder(folder);
    if (m_dirFd < 0)
        throw platform::FileCreateError(LockName(stem, 0), errno);
    int variant = 0;
    for (int attempt = 0; attempt < 16 && variant < kVariants; ++attempt) {
        m_name = LockName(stem, variant);
        m_lockFile = folder + m_name;
        const char* name = m_name.c_str();
        // Read-write so that the file can be created in the same step; O_NONBLOCK and
        // O_NOCTTY so that whatever was planted under the name opens without waiting or effect.
        int fd = ::openat(m_dirFd, name,
                          O_CREAT | O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
        struct stat held {};
        bool planted = false;
        if (fd >= 0 && (::fstat(fd, &held) != 0 || !OurLockFile(held))) {
            ::close(fd);
            fd = -1;
            planted = true;
        }
        if (fd < 0) {
            const int err = errno;
            struct stat there {};
            if (!planted) {
                const bool exists = ::fstatat(m_dirFd, name, &there, AT_SYMLINK_NOFOLLOW) == 0;
                if (!exists && RefusedForWhatItIs(err))
                    continue; // removed meanwhile by another run of ours
                // Nothing there (a full disk...), or one of our lock files that we failed to
                // open for another reason than what it is: a run of ours may hold it.
                if (!exists || (OurLockFile(there) && (there.st_mode & 0600) == 0600)) {
                    ::close(m_dirFd);
                    m_dirFd = -1;
                    throw platform::FileCreateError(m_lockFile, err);
                }
            }
            // None of our runs holds it: they lock only files they could open.
            if (!RemoveEntry(m_dirFd, m_name))
                ++variant;
            continue;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            ::close(m_dirFd);
            m_dirFd = -1;
            if (err == EWOULDBLOCK)
                return;
            throw platform::FileCreateError(m_lockFile, err);
        }
        // The previous holder removes the file when it lets go: a lock taken on a file that
        // is no longer under the name excludes nobody, so take it again on the new one.
        struct stat named {};
        if (::fstatat(m_dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
            m_fd = fd;
            return;
        }
        ::close(fd);
    }
    ::close(m_dirFd);
    m_dirFd = -1;
    throw platform::FileCreateError(m_lockFile, EAGAIN);
}

ArchiveLock::~ArchiveLock() {
    if (m_fd >= 0) {
        // Removed while still held, so that nobody can lock the name we are about to drop.
        ::unlinkat(m_dirFd, m_name.c_str(), 0);
        ::close(m_fd);
    }
    if (m_dirFd >= 0)
        ::close(m_dirFd);
}
