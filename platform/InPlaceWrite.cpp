/*
 * Writes a whole copy over a target file in place and keeps files beside it that a later run reads
 * to decide whether the copy must stay. OverwriteInPlace reserves room, then copies in 256 KiB
 * steps while signals are held, telling a callback the bytes written. CopyRecord writes an "R2"
 * head of fixed-width numbers, so that Update can rewrite it over itself with one write of the
 * same length. WriteWholeCopyMark writes the older "device inode" head. ReadWholeCopyMark parses
 * both kinds, and TargetAsTheCopyLeftIt and CopyStillNeeded compare what it returns with the
 * target as it stands.
 */
#include "platform/InPlaceWrite.h"

#include "platform/AtomicFile.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A mark is read with a single read of at most this many bytes.
constexpr std::size_t kMarkLimit = 8192;

} // namespace

// Sizes are compared first, then the two files are read block by block at the same offset. A read
// that ends or fails before the size is reached, or that returns a different count, gives false.
bool SameContent(int a, int b) {
    struct stat sa {};
    struct stat sb {};
    if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    const std::size_t block = 256 * 1024;
    const auto bufA = std::make_unique_for_overwrite<char[]>(block);
    const auto bufB = std::make_unique_for_overwrite<char[]>(block);
    for (off_t at = 0; at < sa.st_size;) {
        const ssize_t na = ::pread(a, bufA.get(), block, at);
        const ssize_t nb = ::pread(b, bufB.get(), block, at);
        if (na <= 0 || na != nb || std::memcmp(bufA.get(), bufB.get(), na) != 0)
            return false;
        at += na;
    }
    return true;
}

// With FALLOC_FL_KEEP_SIZE the blocks up to size are reserved without changing the file's length,
// so ENOSPC comes before any byte is overwritten. On a file system without fallocate (EOPNOTSUPP,
// ENOSYS) the copy goes ahead without that check. A size of 0 reserves nothing, copies nothing,
// reports 0 and cuts the file to 0.
void OverwriteInPlace(FileStream& whole, std::int64_t size, FileStream& target,
                      const std::function<void(std::int64_t written)>& written) {
    const int fd = target.Handle();
    if (size > 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        throw StreamWriteError(target.Path(), errno);
    whole.Seek(0);
    target.Seek(0);
    const HoldSignals hold;
    if (written)
        written(0);
    // One write at a time: the state told is the file's between two writes.
    constexpr std::int64_t kStep = 256 * 1024;
    for (std::int64_t done = 0; done < size;) {
        // For 600 KiB the steps are 256, 256 and 88 KiB, and written hears 0, 262144, 524288 and
        // 614400.
        const std::int64_t n = std::min(kStep, size - done);
        CopyStreamBytes(whole, target, n);
        done += n;
        if (written)
            written(done);
    }
    // Cuts off the old tail when the target was longer than the copy.
    target.Truncate(size);
    target.Flush();
}

namespace {

// Always exactly 20 characters: the largest long long has 19 digits, and a negative value gets a
// sign and zero padding. This fixed width keeps a record's head the same length on every update.
std::string Number(std::int64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "%020lld", static_cast<long long>(value));
    return text;
}

// A head that starts with this tag is a record; any other head has the older "device inode" form.
constexpr std::string_view kRecordTag = "R2";
// The tag, eleven numbers of 20 digits, each behind a blank.
constexpr std::size_t kRecordHead = 2 + 11 * 21;

} // namespace

// Both paths must be absolute, or EINVAL is thrown. m_fixed holds the tag and the five numbers
// that never change: the target's device and inode, then the copy's device, inode and size.
CopyRecord::CopyRecord(const std::string& path, int copyFd, const std::string& copyPath,
                       int targetFd, const std::string& targetPath)
    : m_path(path), m_targetFd(targetFd) {
    struct stat copy {};
    struct stat target {};
    if (::fstat(copyFd, &copy) != 0 || ::fstat(targetFd, &target) != 0)
        throw FileCreateError(path, errno);
    if (!targetPath.starts_with('/') || !copyPath.starts_with('/'))
        throw FileCreateError(path, EINVAL);
    m_fixed = std::string(kRecordTag) + " " + Number(static_cast<std::int64_t>(target.st_dev)) +
              " " + Number(static_cast<std::int64_t>(target.st_ino)) + " " +
              Number(static_cast<std::int64_t>(copy.st_dev)) + " " +
              Number(static_cast<std::int64_t>(copy.st_ino)) + " " + Number(copy.st_size);
    ::unlink(path.c_str());
    // The unlink before this clears any old file at path; O_EXCL with O_NOFOLLOW then refuses
    // anything that appears there meanwhile, a link included.
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        throw FileCreateError(path, errno);
    // Until the copy begins the target is as it was: 0 bytes written.
    std::string text = m_fixed;
    for (const std::int64_t n :
         {static_cast<std::int64_t>(target.st_size),
          static_cast<std::int64_t>(target.st_mtim.tv_sec),
          static_cast<std::int64_t>(target.st_mtim.tv_nsec),
          static_cast<std::int64_t>(target.st_ctim.tv_sec),
          static_cast<std::int64_t>(target.st_ctim.tv_nsec), std::int64_t{0}})
        text += " " + Number(n);
    // The layout matches a mark's (head, NUL, target path, NUL, copy path), so ReadWholeCopyMark
    // reads both.
    text += '\0' + targetPath + '\0' + copyPath;
    if (::write(m_fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(m_fd) != 0) {
        const int err = errno;
        ::close(m_fd);
        ::unlink(path.c_str());
        throw FileCreateError(path, err);
    }
    // fsync makes the content durable, and SyncFolderOf the name.
    SyncFolderOf(path);
}

CopyRecord::~CopyRecord() {
    if (m_fd >= 0)
        ::close(m_fd);
}

// The target is read again by fstat, and the head is rebuilt with its current size and times. A
// failure of fstat or of pwrite leaves the record as it was; nothing is thrown.
void CopyRecord::Update(std::int64_t written) noexcept {
    struct stat st {};
    if (m_fd < 0 || ::fstat(m_targetFd, &st) != 0)
        return;
    std::string head = m_fixed;
    for (const std::int64_t n :
         {static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec),
          static_cast<std::int64_t>(st.st_ctim.tv_sec),
          static_cast<std::int64_t>(st.st_ctim.tv_nsec), written})
        head += " " + Number(n);
    // One write of the same length in place: a kill leaves the old state or the new one.
    (void)!::pwrite(m_fd, head.data(), head.size(), 0);
}

// Every identity and state field must match, and a record of the older form never does, since
// Recorded is false. Then the first Written bytes are compared: for 300 KiB, one block of 256 KiB
// and one of 44 KiB; for 0, only the stat match counts.
bool TargetAsTheCopyLeftIt(const WholeCopyTarget& record, int targetFd, int copyFd) {
    struct stat st {};
    if (!record.Recorded || ::fstat(targetFd, &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_dev != record.Device || st.st_ino != record.Inode || st.st_size != record.Size ||
        st.st_mtim.tv_sec != record.Modified.tv_sec ||
        st.st_mtim.tv_nsec != record.Modified.tv_nsec ||
        st.st_ctim.tv_sec != record.Changed.tv_sec || st.st_ctim.tv_nsec != record.Changed.tv_nsec)
        return false;
    const std::size_t block = 256 * 1024;
    const auto a = std::make_unique_for_overwrite<char[]>(block);
    const auto b = std::make_unique_for_overwrite<char[]>(block);
    for (std::int64_t at = 0; at < record.Written;) {
        const auto want =
            static_cast<std::size_t>(std::min<std::int64_t>(block, record.Written - at));
        const ssize_t na = ::pread(targetFd, a.get(), want, at);
        const ssize_t nb = ::pread(copyFd, b.get(), want, at);
        if (na <= 0 || na != nb || std::memcmp(a.get(), b.get(), static_cast<std::size_t>(na)) != 0)
            return false;
        at += na;
    }
    return true;
}

void WriteWholeCopyMark(const std::string& markPath, const std::string& copyPath, int targetFd,
                        const std::string& targetPath, bool durable) {
    struct stat st {};
    if (::fstat(targetFd, &st) != 0)
        throw FileCreateError(markPath, errno);
    ::unlink(markPath.c_str());
    const int fd =
        ::open(markPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        throw FileCreateError(markPath, errno);
    FileStream out(fd, markPath);
    // Paths may hold any byte but NUL.
    std::string text = std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                       std::to_string(static_cast<unsigned long long>(st.st_ino));
    text += '\0';
    // A relative target path is made absolute from the working directory, because
    // ReadWholeCopyMark refuses a target path that does not start with '/'; the copy path is
    // written as given.
    if (!targetPath.starts_with('/')) {
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr)
            throw FileCreateError(markPath, errno);
        text += std::string(cwd) + "/";
    }
    text += targetPath;
    text += '\0';
    text += copyPath;
    // Any failure while writing removes the half-written mark before the error goes on.
    try {
        out.Write(text.data(), text.size());
        if (durable) {
            out.Flush();
            SyncFolderOf(markPath);
        }
        out.Close();
    } catch (...) {
        ::unlink(markPath.c_str());
        throw;
    }
}

// m_path is declared before m_onSignal, so it is already set when the clean-up is made from it.
// This mark is not made durable.
WholeCopyMark::WholeCopyMark(const std::string& copyPath, int targetFd,
                             const std::string& targetPath)
    : m_path(copyPath + std::string(kWholeCopyMarkSuffix)), m_onSignal(m_path) {
    WriteWholeCopyMark(m_path, copyPath, targetFd, targetPath, false);
}

WholeCopyMark::~WholeCopyMark() {
    ::unlink(m_path.c_str());
}

// O_NONBLOCK keeps a FIFO under the mark's name from blocking the open; only a regular file of
// this user is read.
std::optional<WholeCopyTarget> ReadWholeCopyMark(int dirFd, const std::string& markName) {
    const int fd =
        ::openat(dirFd, markName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::string text(kMarkLimit, '\0');
    ssize_t n = -1;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
        n = ::read(fd, text.data(), text.size());
    ::close(fd);
    if (n <= 0)
        return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    const std::size_t first = text.find('\0');
    const std::size_t second =
        first == std::string::npos ? std::string::npos : text.find('\0', first + 1);
    // Exactly two NULs, separating the head, the target path and the copy path; the copy path must
    // hold no NUL.
    if (second == std::string::npos || text.find('\0', second + 1) != std::string::npos)
        return std::nullopt;
    WholeCopyTarget target;
    const std::string head = text.substr(0, first);
    if (head.starts_with(kRecordTag)) {
        long long n[11] = {};
        int used = 0;
        // A record head is always 233 bytes, since every number is 20 wide. sscanf must fill all
        // eleven numbers, and %n must show that it used every byte after the tag.
        if (head.size() != kRecordHead ||
            std::sscanf(head.c_str() + kRecordTag.size(),
                        " %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld%n", &n[0], &n[1],
                        &n[2], &n[3], &n[4], &n[5], &n[6], &n[7], &n[8], &n[9], &n[10],
                        &used) != 11 ||
            static_cast<std::size_t>(used) + kRecordTag.size() != head.size())
            return std::nullopt;
        // The order is as written: target device and inode, then copy device, inode and size, then
        // the target's size, its modification and change times, and the bytes written.
        target.Device = static_cast<dev_t>(n[0]);
        target.Inode = static_cast<ino_t>(n[1]);
        target.Recorded = true;
        target.CopyDevice = static_cast<dev_t>(n[2]);
        target.CopyInode = static_cast<ino_t>(n[3]);
        target.CopySize = n[4];
        target.Size = n[5];
        target.Modified = timespec{static_cast<time_t>(n[6]), static_cast<long>(n[7])};
        target.Changed = timespec{static_cast<time_t>(n[8]), static_cast<long>(n[9])};
        target.Written = n[10];
    } else {
        unsigned long long dev = 0;
        unsigned long long ino = 0;
        char extra = 0;
        // %c takes anything after the inode, even a blank, and makes the count 3, so only "device
        // inode" with nothing after it is taken.
        if (std::sscanf(head.c_str(), "%llu %llu%c", &dev, &ino, &extra) != 2)
            return std::nullopt;
        target.Device = static_cast<dev_t>(dev);
        target.Inode = static_cast<ino_t>(ino);
    }
    target.Path = text.substr(first + 1, second - first - 1);
    target.Copy = text.substr(second + 1);
    // Only the target path must be absolute; the copy path is taken as it stands.
    if (!target.Path.starts_with('/'))
        return std::nullopt;
    return target;
}

bool CopyStillNeeded(int dirFd, const std::string& markName) {
    if (!markName.ends_with(kWholeCopyMarkSuffix))
        return false;
    const std::optional<WholeCopyTarget> target = ReadWholeCopyMark(dirFd, markName);
    if (!target)
        return false;
    // "x.tmp.cible" gives "x.tmp".
    const std::string copyName = markName.substr(0, markName.size() - kWholeCopyMarkSuffix.size());
    const int copy =
        ::openat(dirFd, copyName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (copy < 0)
        return false;
    bool needed = false;
    // The copy is kept only when the target opens by its path and is a regular file with the
    // recorded device and inode whose bytes differ from the copy's. A missing, replaced or already
    // equal target lets it go. A record's other fields play no part here.
    const int fd = ::open(target->Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        struct stat st {};
        needed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == target->Device &&
                 st.st_ino == target->Inode && !SameContent(fd, copy);
        ::close(fd);
    }
    ::close(copy);
    return needed;
}

} // namespace platform
