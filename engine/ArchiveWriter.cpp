/*
 * Builds an archive file through a 1 MiB buffer. Put and the streamed AppendMember copy bytes into
 * the buffer and flush it when it is full. Each finished header or member moves m_boundary to the
 * logical size. FlushBuffer counts the bytes that reached the file, and m_durable keeps the
 * boundary that is wholly on disk. Finish is the normal end. After a failure, CloseAtLastMember
 * writes the buffered bytes that complete the last member and truncates the file there.
 */
#include "engine/ArchiveWriter.h"

#include "engine/ArchiveFormat.h"
#include "engine/ArchiveReplace.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// One limit shared by every writer in the process; SetSizeLimit changes it for all of them.
std::int64_t& SizeLimit() {
    static std::int64_t limit = kMaxArchiveSize;
    return limit;
}

} // namespace

void ArchiveWriter::SetSizeLimit(std::int64_t limit) {
    SizeLimit() = limit > 0 ? limit : kMaxArchiveSize;
}

bool ArchiveWriter::Fits(std::int64_t packedSize) const {
    // Subtracting on the limit side keeps the sum from overflowing: with limit 100, entry size 10
    // and packedSize 30, a current size up to 60 fits.
    return FitsSizeField(packedSize) &&
           m_size <= SizeLimit() - static_cast<std::int64_t>(kArchiveEntrySize) - packedSize;
}

ArchiveWriter::ArchiveWriter(const std::string& path)
    : m_stream(CreateFreshFile(path), platform::OpenMode::ReadWrite),
      m_buffer(std::make_unique<char[]>(kBufferSize)) {}

ArchiveWriter::ArchiveWriter(platform::FileStream stream)
    : m_stream(std::move(stream)), m_buffer(std::make_unique<char[]>(kBufferSize)) {}

ArchiveWriter::~ArchiveWriter() = default;

void ArchiveWriter::Put(const void* data, std::size_t n) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        if (m_used == kBufferSize)
            FlushBuffer();
        const std::size_t k = std::min(n, kBufferSize - m_used);
        std::memcpy(m_buffer.get() + m_used, p, k);
        m_used += k;
        m_size += static_cast<std::int64_t>(k);
        p += k;
        n -= k;
    }
}

void ArchiveWriter::FlushBuffer() {
    if (m_used == 0)
        return;
    m_stream.Write(m_buffer.get(), m_used);
    m_written += static_cast<std::int64_t>(m_used);
    m_used = 0;
    // After a flush m_written equals m_size, so every boundary set before it now lies in the file.
    m_durable = m_boundary;
}

void ArchiveWriter::WriteHeader(const TArchiveHeader& header) {
    Put(header.Bytes.data(), header.Bytes.size());
    m_boundary = m_size;
}

void ArchiveWriter::AppendMember(const TArchiveEntry& record, platform::FileStream& data,
                                 std::int64_t n) {
    Put(record.Bytes.data(), record.Bytes.size());
    // The data goes straight from the source into the buffer.
    while (n > 0) {
        if (m_used == kBufferSize)
            FlushBuffer();
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::int64_t>(n, kBufferSize - m_used));
        const std::size_t got = data.Read(m_buffer.get() + m_used, want);
        // A source that ends early throws before m_boundary moves, so the partial member stays
        // outside the part CloseAtLastMember keeps.
        if (got == 0)
            throw platform::StreamReadError();
        m_used += got;
        m_size += static_cast<std::int64_t>(got);
        n -= static_cast<std::int64_t>(got);
    }
    m_boundary = m_size;
}

void ArchiveWriter::AppendMember(const TArchiveEntry& record, const void* data, std::size_t n) {
    Put(record.Bytes.data(), record.Bytes.size());
    Put(data, n);
    m_boundary = m_size;
}

void ArchiveWriter::Finish() {
    FlushBuffer();
    m_stream.Close();
}

bool ArchiveWriter::CloseAtLastMember() noexcept {
    if (!m_stream.IsOpen())
        return false;
    // The last boundary that lies in what reached the file; the rest may follow it now.
    std::int64_t keep = m_boundary <= m_written ? m_boundary : m_durable;
    try {
        // The buffer starts at m_written, so writing its first m_boundary - m_written bytes
        // completes the last whole member; if that write fails, keep stays at m_durable.
        if (m_boundary > m_written) {
            // A failed write may have moved the position anywhere past m_written.
            m_stream.Seek(m_written);
            m_stream.Write(m_buffer.get(), static_cast<std::size_t>(m_boundary - m_written));
            keep = m_boundary;
        }
    } catch (const platform::Error&) {
    }
    try {
        m_stream.Truncate(keep);
        m_stream.Close();
    } catch (const platform::Error&) {
        return false;
    }
    return true;
}
