#pragma once

#include "platform/FileStream.h"

#include <cstdint>
#include <memory>
#include <string>

class TArchiveEntry;
class TArchiveHeader;

// The new archive while an update builds it. Writes are gathered in a large buffer, so that
// thousands of small members cost a few hundred writes, and the writer knows where the last
// whole member ends, so that a build cut short by an error keeps whole members only.
class ArchiveWriter {
public:
    static constexpr std::size_t kBufferSize = 1 << 20;

    // Makes the file anew: whatever lies under that name (a stale file, a link) is removed
    // first and never written through. FileCreateError when it cannot be made.
    explicit ArchiveWriter(const std::string& path);
    // Writes into a file made empty by the caller, open for reading and writing.
    explicit ArchiveWriter(platform::FileStream stream);
    ~ArchiveWriter();
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;

    const std::string& Path() const { return m_stream.Path(); }
    // Bytes of the archive so far, buffered ones included.
    std::int64_t Size() const { return m_size; }

    // Whether one more member of packedSize bytes of data keeps the archive within the format.
    bool Fits(std::int64_t packedSize) const;

    // Test seam: the largest archive size allowed, kMaxArchiveSize by default; 0 restores it.
    static void SetSizeLimit(std::int64_t limit);

    void WriteHeader(const TArchiveHeader& header);
    // The record, then exactly n bytes read from data at its position. StreamReadError when
    // data ends first; the member then does not count as written.
    void AppendMember(const TArchiveEntry& record, platform::FileStream& data, std::int64_t n);
    // The record, then n bytes from memory.
    void AppendMember(const TArchiveEntry& record, const void* data, std::size_t n);

    // Writes out the rest and closes. Raises the stream error of a failed write.
    void Finish();
    // After a failure: keeps the header and the whole members, drops any partial one, and
    // closes. False when even that could not be made sure of.
    bool CloseAtLastMember() noexcept;

private:
    void Put(const void* data, std::size_t n);
    void FlushBuffer();

    platform::FileStream m_stream;
    std::unique_ptr<char[]> m_buffer;
    std::size_t m_used = 0;
    std::int64_t m_size = 0;     // logical size
    std::int64_t m_written = 0;  // bytes that reached the file
    std::int64_t m_boundary = 0; // end of the header or of the last whole member
    std::int64_t m_durable = 0;  // the boundary as it stood at the last flush, all in the file
};
