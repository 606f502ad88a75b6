#include "platform/AtomicFile.h"

#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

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
        // owner's until then when the caller gave none. A file to look as the folder makes
        // new files stays the owner's alone until it is whole.
        if (!IsMadeThere(mode))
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
        if (IsMadeThere(m_mode))
            (void)GiveLookOfNewFile(m_stream.Handle(), m_dir.Get(), m_mode);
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

namespace {

// The ACL entries as the kernel's extended attributes hold them, little-endian.
constexpr std::uint32_t kAclVersion = 2;
constexpr std::uint16_t kUserObj = 0x01, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr std::size_t kHeader = 4, kEntry = 8;

std::uint16_t Get16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

void Put16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

// The folder's default ACL, empty when it has none (or it cannot be read).
std::vector<unsigned char> DefaultAcl(int folderFd) {
    std::vector<unsigned char> acl(kHeader + 64 * kEntry);
    for (;;) {
        const ssize_t n = ::fgetxattr(folderFd, "system.posix_acl_default", acl.data(), acl.size());
        if (n >= 0) {
            acl.resize(static_cast<std::size_t>(n));
            break;
        }
        if (errno != ERANGE)
            return {};
        acl.resize(acl.size() * 4);
    }
    const bool whole = acl.size() >= kHeader && (acl.size() - kHeader) % kEntry == 0 &&
                       (acl[0] | (acl[1] << 8) | (acl[2] << 16) |
                        (static_cast<std::uint32_t>(acl[3]) << 24)) == kAclVersion;
    return whole && acl.size() > kHeader ? acl : std::vector<unsigned char>{};
}

} // namespace

bool GiveLookOfNewFile(int fd, int folderFd, mode_t mode) {
    struct stat folder {};
    struct stat file {};
    if (::fstat(folderFd, &folder) != 0 || ::fstat(fd, &file) != 0)
        return false;
    bool whole = true;
    // The group first: a change of group may clear the set-id bits given below.
    const gid_t group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
    if (file.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0)
        whole = false;
    std::vector<unsigned char> acl = DefaultAcl(folderFd);
    if (acl.empty()) {
        if (::fchmod(fd, UmaskedMode(mode & 07777)) != 0)
            return false;
        // An access ACL the file took where it was made does not belong to it here.
        if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA &&
            errno != ENOTSUP)
            whole = false;
        return whole;
    }
    // As the kernel makes a file under a default ACL: no umask; the owner, the mask (or the
    // owning group without one) and others narrowed to the bits of mode.
    mode_t bits = mode & 07000;
    unsigned char* groupObj = nullptr;
    unsigned char* maskEntry = nullptr;
    for (std::size_t at = kHeader; at + kEntry <= acl.size(); at += kEntry) {
        unsigned char* entry = acl.data() + at;
        const std::uint16_t perm = Get16(entry + 2);
        switch (Get16(entry)) {
        case kUserObj:
            Put16(entry + 2, static_cast<std::uint16_t>(perm & ((mode >> 6) & 7)));
            bits |= static_cast<mode_t>((perm & ((mode >> 6) & 7)) << 6);
            break;
        case kOther:
            Put16(entry + 2, static_cast<std::uint16_t>(perm & (mode & 7)));
            bits |= static_cast<mode_t>(perm & (mode & 7));
            break;
        case kGroupObj:
            groupObj = entry;
            break;
        case kMask:
            maskEntry = entry;
            break;
        default:
            break;
        }
    }
    if (unsigned char* narrowed = maskEntry != nullptr ? maskEntry : groupObj) {
        const std::uint16_t perm = Get16(narrowed + 2) & ((mode >> 3) & 7);
        Put16(narrowed + 2, perm);
        bits |= static_cast<mode_t>(perm << 3);
    }
    if (::fchmod(fd, bits) != 0)
        return false;
    // Owner, group and others alone say no more than the mode does.
    if (acl.size() == kHeader + 3 * kEntry) {
        if (::fremovexattr(fd, "system.posix_acl_access") != 0 && errno != ENODATA)
            whole = false;
        return whole;
    }
    if (::fsetxattr(fd, "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
        whole = false;
    return whole;
}

} // namespace platform
