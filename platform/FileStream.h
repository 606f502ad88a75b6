#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace platform {

enum class OpenMode {
    Read,      // existing regular file, read only
    ReadWrite, // existing regular file, read and write
    Create,    // created, or emptied when it exists; read and write
};

// What other openers may do meanwhile. This platform has no mandatory sharing modes: our
// programs honour each other through advisory flock() locks, other programs are not held back.
enum class Share {
    DenyNone,  // no lock
    DenyWrite, // shared lock: fails while someone holds the file exclusively
    Exclusive, // exclusive lock: fails while anyone else holds a lock on it
};

enum class SeekFrom { Begin, Current, End };

// A file stream over a POSIX descriptor, unbuffered. Errors are raised as the platform's
// French error types: FileOpenError / FileCreateError on open, StreamReadError and
// StreamWriteError on I/O. Read and ReadWrite never wait on the open: a folder, pipe, device or
// socket is refused with FileOpenError.
class FileStream {
public:
    FileStream(const std::string& path, OpenMode mode, Share share = Share::DenyNone);
    // Takes over an open descriptor; path is what errors name.
    FileStream(int fd, std::string path);
    ~FileStream();
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;
    FileStream(FileStream&& other) noexcept;
    FileStream& operator=(FileStream&& other) noexcept;

    // Up to n bytes; fewer only at the end of the file; 0 at the end.
    std::size_t Read(void* buffer, std::size_t n);
    // Exactly n bytes, else StreamReadError.
    void ReadExact(void* buffer, std::size_t n);
    // Up to n bytes at an offset, without moving the position (pread); fewer only at the end.
    std::size_t ReadAt(std::int64_t offset, void* buffer, std::size_t n) const;
    // All n bytes, else StreamWriteError.
    void Write(const void* buffer, std::size_t n);

    std::int64_t Seek(std::int64_t offset, SeekFrom from = SeekFrom::Begin);
    std::int64_t Position() const;
    std::int64_t Size() const;
    void Truncate(std::int64_t size);

    // Data and metadata on stable storage (fsync).
    void Flush();
    // Closes now and reports a failing close; the destructor closes silently.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }

    const std::string& Path() const { return m_path; }
    int Handle() const { return m_fd; }

private:
    std::string m_path;
    int m_fd = -1;
};

// Copies exactly n bytes from the current position of one stream to the other, in large
// blocks; StreamReadError when the source ends first.
void CopyStreamBytes(FileStream& from, FileStream& to, std::int64_t n);

// Test seam for full disks and failing devices: called before every write of a FileStream
// with the file's path, the write offset and its length; a non-zero return is taken as the
// errno of a failed write (ENOSPC, EIO). Pass an empty function to remove it.
using WriteFaultHook =
    std::function<int(const std::string& path, std::int64_t offset, std::size_t n)>;
void SetWriteFaultHook(WriteFaultHook hook);

} // namespace platform
