#include "platform/AtomicFile.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::string RandomPart() {
    static constexpr char kAlphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[12];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileCreateError("getrandom", errno);
        }
        got += static_cast<std::size_t>(n);
    }
    std::string out;
    for (const unsigned char b : bytes)
        out += kAlphabet[b % 62];
    return out;
}

AtomicFile::AtomicFile(const std::string& target, mode_t mode) : m_target(target), m_mode(mode) {
    const std::string folder = ExtractFilePath(target);
    m_dir = OpenFolder(folder);
    if (!m_dir.IsOpen())
        throw FileCreateError(target, errno);
    m_tempPath = folder;
    Create(ExtractFileName(target), mode);
}

AtomicFile::AtomicFile(int folderFd, const std::string& folderPath, const std::string& name,
                       mode_t mode)
    : m_target(folderPath + name), m_mode(mode) {
    m_dir = FolderHandle(::fcntl(folderFd, F_DUPFD_CLOEXEC, 0));
    if (!m_dir.IsOpen())
        throw FileCreateError(m_target, errno);
    m_tempPath = folderPath;
    Create(name, mode);
}

void AtomicFile::Create(const std::string& name, mode_t mode) {
    m_name = name;
    if (name.empty() || name.find('/') != std::string::npos)
        throw FileCreateError(m_target, EINVAL);
    // Short enough for any file system's name limit, whatever the target's name.
    const std::string stem = "." + name.substr(0, 200) + ".";
    const std::string folder = m_tempPath;
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_tempName = stem + RandomPart() + ".tmp";
        // Known to the signal clean-up before it exists: a signal at any moment leaves nothing.
        m_onSignal = std::make_unique<RemoveOnSignal>(folder + m_tempName);
        m_noted = std::make_unique<NotedHiddenFile>(m_dir.Get(), m_tempName);
        const int fd = ::openat(m_dir.Get(), m_tempName.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode & 0600);
        if (fd < 0) {
            const int err = errno;
            m_onSignal.reset();
            m_noted.reset();
            if (err == EEXIST)
                continue;
            throw FileCreateError(m_target, err);
        }
        m_tempPath = folder + m_tempName;
        m_stream = FileStream(fd, m_tempPath);
        // The final mode from the first byte, whatever the umask; never more than the
        // owner's until then when the caller gave none.
        (void)::fchmod(fd, mode & 07777);
        return;
    }
    throw FileCreateError(m_target, EEXIST);
}

AtomicFile::~AtomicFile() {
    Drop();
}

void AtomicFile::Commit() {
    if (m_done)
        throw FileCreateError(m_target, EINVAL);
    try {
        if (m_sync)
            m_stream.Flush();
        if (m_owner && ::fchown(m_stream.Handle(), m_owner->first, m_owner->second) == 0)
            // A change of owner clears the set-id bits; the mode is given again.
            (void)::fchmod(m_stream.Handle(), m_mode & 07777);
        m_stream.Close();
        if (::renameat(m_dir.Get(), m_tempName.c_str(), m_dir.Get(), m_name.c_str()) != 0)
            throw FileCreateError(m_target, errno);
    } catch (...) {
        Drop();
        throw;
    }
    m_done = true;
    m_onSignal.reset();
    m_noted.reset();
    if (m_sync)
        (void)::fsync(m_dir.Get());
    m_dir = FolderHandle();
}

void AtomicFile::Drop() noexcept {
    if (!m_dir.IsOpen())
        return;
    if (!m_done)
        (void)::unlinkat(m_dir.Get(), m_tempName.c_str(), 0);
    m_onSignal.reset();
    m_noted.reset();
    m_done = true;
    m_dir = FolderHandle();
}

void SyncFolderOf(const std::string& path) {
    const FolderHandle folder = OpenFolder(ExtractFilePath(path));
    if (folder.IsOpen())
        (void)::fsync(folder.Get());
}

mode_t UmaskedMode(mode_t mode) {
    // Read where the kernel shows it: setting the umask to learn it would change it for a
    // moment under every other thread of the process.
    unsigned mask = 022;
    bool found = false;
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
    }
    if (!found) {
        const mode_t old = ::umask(022);
        ::umask(old);
        mask = old;
    }
    return static_cast<mode_t>(mode & ~mask);
}

} // namespace platform
