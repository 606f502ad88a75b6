#include "platform/FileStream.h"

#include "platform/Errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace platform {

namespace {

WriteFaultHook& faultHook() {
    static WriteFaultHook hook;
    return hook;
}

// Opens a file that must exist without waiting on it: a pipe without a writer, or some
// devices, would keep a blocking open from ever returning. -1 with errno on failure.
int OpenExisting(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK);
    if (fd >= 0 || errno != EWOULDBLOCK)
        return fd;
    // A lease another program holds (a file server's) fails a non-blocking open at once where
    // a blocking one waits for the lease to be given up: a regular file waits, as it always did.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    return ::open(path.c_str(), flags);
}

} // namespace

void SetWriteFaultHook(WriteFaultHook hook) {
    faultHook() = std::move(hook);
}

FileStream::FileStream(const std::string& path, OpenMode mode, Share share) : m_path(path) {
    int flags = O_CLOEXEC | O_NOCTTY;
    switch (mode) {
    case OpenMode::Read:
        flags |= O_RDONLY;
        break;
    case OpenMode::ReadWrite:
        flags |= O_RDWR;
        break;
    case OpenMode::Create:
        // Truncated only once the lock is ours, so that a locked file is never emptied.
        flags |= O_RDWR | O_CREAT;
        break;
    }
    const bool existing = mode != OpenMode::Create;
    if (path.find('\0') != std::string::npos) {
        // The name as the system would read it stops at the NUL: another file's name.
        m_fd = -1;
        errno = existing ? ENOENT : EINVAL;
    } else {
        m_fd = existing ? OpenExisting(path, flags) : ::open(path.c_str(), flags, 0666);
    }
    if (m_fd < 0) {
        const int err = errno;
        if (mode == OpenMode::Create)
            throw FileCreateError(path, err);
        throw FileOpenError(path, err);
    }
    struct stat st {};
    const int statError = ::fstat(m_fd, &st) == 0 ? 0 : errno;
    if (statError == 0 && S_ISDIR(st.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        if (mode == OpenMode::Create)
            throw FileCreateError(path, EISDIR);
        throw FileOpenError(path, EISDIR);
    }
    if (existing) {
        // The file opened, not what the name named a moment before: a pipe, a device or a
        // socket never ends or never gives its data, and is refused before any read.
        int err = statError;
        if (err == 0 && !S_ISREG(st.st_mode))
            err = EINVAL;
        if (err == 0) {
            const int status = ::fcntl(m_fd, F_GETFL);
            if (status < 0 || ::fcntl(m_fd, F_SETFL, status & ~O_NONBLOCK) != 0)
                err = errno;
        }
        if (err != 0) {
            ::close(m_fd);
            m_fd = -1;
            throw FileOpenError(path, err);
        }
    }
    if (share != Share::DenyNone) {
        const int op = (share == Share::Exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
        if (::flock(m_fd, op) != 0) {
            const int err = errno;
            ::close(m_fd);
            m_fd = -1;
            if (mode == OpenMode::Create)
                throw FileCreateError(path, err);
            throw FileOpenError(path, err);
        }
    }
    // An empty file is left alone: truncating it changes nothing, yet ext4 then writes the
    // file out at close, which costs dearly for a temporary file refilled per member.
    if (mode == OpenMode::Create && !(::fstat(m_fd, &st) == 0 && st.st_size == 0) &&
        ::ftruncate(m_fd, 0) != 0) {
        const int err = errno;
        ::close(m_fd);
        m_fd = -1;
        throw FileCreateError(path, err);
    }
}

FileStream::FileStream(int fd, std::string path) : m_path(std::move(path)), m_fd(fd) {}

FileStream::~FileStream() {
    if (m_fd >= 0)
        ::close(m_fd);
}

FileStream::FileStream(FileStream&& other) noexcept
    : m_path(std::move(other.m_path)), m_fd(std::exchange(other.m_fd, -1)) {}

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_path = std::move(other.m_path);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

namespace {

// Reads until n bytes came or the file ended; readSome(dst, count, done) is one system call.
template <typename ReadSome>
std::size_t ReadFully(const std::string& path, void* buffer, std::size_t n, ReadSome readSome) {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = readSome(p + done, n - done, done);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            throw StreamReadError(path, errno);
        }
        if (r == 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

} // namespace

std::size_t FileStream::Read(void* buffer, std::size_t n) {
    return ReadFully(m_path, buffer, n, [this](char* dst, std::size_t count, std::size_t) {
        return ::read(m_fd, dst, count);
    });
}

std::size_t FileStream::ReadAt(std::int64_t offset, void* buffer, std::size_t n) const {
    return ReadFully(
        m_path, buffer, n, [this, offset](char* dst, std::size_t count, std::size_t done) {
            return ::pread(m_fd, dst, count, static_cast<off_t>(offset) + static_cast<off_t>(done));
        });
}

void FileStream::ReadExact(void* buffer, std::size_t n) {
    if (Read(buffer, n) != n)
        throw StreamReadError(m_path, 0);
}

void FileStream::Write(const void* buffer, std::size_t n) {
    const auto* p = static_cast<const char*>(buffer);
    if (faultHook()) {
        if (const int err = faultHook()(m_path, Position(), n))
            throw StreamWriteError(m_path, err);
    }
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::write(m_fd, p + done, n - done);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            throw StreamWriteError(m_path, errno);
        }
        if (w == 0)
            throw StreamWriteError(m_path, ENOSPC);
        done += static_cast<std::size_t>(w);
    }
}

std::int64_t FileStream::Seek(std::int64_t offset, SeekFrom from) {
    const int whence = from == SeekFrom::Begin     ? SEEK_SET
                       : from == SeekFrom::Current ? SEEK_CUR
                                                   : SEEK_END;
    const off_t r = ::lseek(m_fd, static_cast<off_t>(offset), whence);
    if (r < 0)
        throw StreamReadError(m_path, errno);
    return r;
}

std::int64_t FileStream::Position() const {
    const off_t r = ::lseek(m_fd, 0, SEEK_CUR);
    if (r < 0)
        throw StreamReadError(m_path, errno);
    return r;
}

std::int64_t FileStream::Size() const {
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        throw StreamReadError(m_path, errno);
    return st.st_size;
}

void FileStream::Truncate(std::int64_t size) {
    if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0)
        throw StreamWriteError(m_path, errno);
}

void FileStream::Flush() {
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS)
        throw StreamWriteError(m_path, errno);
}

void FileStream::Close() {
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        throw StreamWriteError(m_path, errno);
}

void CopyStreamBytes(FileStream& from, FileStream& to, std::int64_t n) {
    std::vector<char> buffer(static_cast<std::size_t>(256 * 1024));
    while (n > 0) {
        const std::size_t want = n < static_cast<std::int64_t>(buffer.size())
                                     ? static_cast<std::size_t>(n)
                                     : buffer.size();
        const std::size_t got = from.Read(buffer.data(), want);
        if (got == 0)
            throw StreamReadError(from.Path(), 0);
        to.Write(buffer.data(), got);
        n -= static_cast<std::int64_t>(got);
    }
}

} // namespace platform
