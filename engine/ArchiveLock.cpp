#include "engine/ArchiveLock.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::uint64_t Fnv1a64(const std::string& text)
{
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// Both programs of a session inherit the same runtime folder; /tmp, not $TMPDIR, when there is
// none, so that two processes with different temporary folders still meet on one lock.
std::string LockFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime && runtime[0] == '/' && platform::DirectoryExists(runtime))
        return platform::IncludeTrailingPathDelimiter(runtime);
    return "/tmp/";
}

} // namespace

std::string ArchiveLock::LockFileFor(const std::string& archivePath)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx",
                  static_cast<unsigned long long>(Fnv1a64(platform::ResolvePath(archivePath))));
    return LockFolder() + "vandrel-update-" + hex + ".lock";
}

std::string ArchiveLock::HeldMessage(const std::string& archivePath) {
    return "L'archive < " + platform::ExtractFileName(archivePath) +
           " > est en cours de mise à jour par un autre programme,\rréessayez plus tard.";
}

ArchiveLock::ArchiveLock(const std::string& archivePath) : m_lockFile(LockFileFor(archivePath))
{
    const char* path = m_lockFile.c_str();
    for (int attempt = 0; attempt < 16; ++attempt) {
        // Read only is enough for flock, and lets another user's lock file in /tmp be shared.
        int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0 && errno == ENOENT) {
            fd = ::open(path, O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd >= 0)
                (void)::fchmod(fd, 0644); // whatever the umask
        }
        if (fd < 0)
            throw platform::FileCreateError(m_lockFile, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return;
            throw platform::FileCreateError(m_lockFile, err);
        }
        // The previous holder removes the file when it lets go: a lock taken on a file that
        // is no longer under the name excludes nobody, so take it again on the new one.
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            m_fd = fd;
            return;
        }
        ::close(fd);
    }
    throw platform::FileCreateError(m_lockFile, EAGAIN);
}

ArchiveLock::~ArchiveLock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so that nobody can lock the name we are about to drop.
    ::unlink(m_lockFile.c_str());
    ::close(m_fd);
}
