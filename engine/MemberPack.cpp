/*
 * Packs one source file into a gzip member and keeps the packed bytes in memory or, past a limit,
 * in an unnamed file. PackSettings::Of turns the gzip component's options into a level, a zlib
 * strategy and header flags. MemberDeflater::Pack writes the gzip header itself, feeds source
 * blocks through a raw deflate stream held in Impl, and ends with the CRC-32 and length trailer,
 * all through one output buffer handed to a PackSink. PackedData is such a sink: it grows a vector
 * until its limit would be passed, then moves everything into a file from NamelessFile and writes
 * there from then on.
 */
#include "engine/MemberPack.h"

#include "engine/Gzip.h"
#include "platform/Errors.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace {

// Deflate output is gathered in a larger buffer, so that a small file costs one write.
constexpr std::size_t kOutSize = 64 * 1024;

// The gzip header's FNAME and FCOMMENT flag bits.
constexpr unsigned char kFlagName = 8;
constexpr unsigned char kFlagComment = 16;

// Standard, and any value outside the enum, fall through to Z_DEFAULT_STRATEGY.
int StrategyOf(TCompressionType type) {
    switch (type) {
    case TCompressionType::Filtered:
        return Z_FILTERED;
    case TCompressionType::HuffmanOnly:
        return Z_HUFFMAN_ONLY;
    case TCompressionType::Standard:
        break;
    }
    return Z_DEFAULT_STRATEGY;
}

// A file without a name in the folder, gone when closed; where the system cannot make one,
// a private file unlinked at once.
int NamelessFile(int folderFd) {
    int fd = ::openat(folderFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only errors that mean O_TMPFILE is not supported lead to the fallback; any other failure
    // returns -1 with errno kept for the caller's error.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    // O_EXCL never reuses an existing file and O_NOFOLLOW never follows a link; the name is
    // unlinked at once, so only the descriptor keeps the file. On EEXIST the next name is tried,
    // up to 100; any other error stops at once.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".pack-%d-%d", static_cast<int>(::getpid()), attempt);
        fd = ::openat(folderFd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::unlinkat(folderFd, name, 0);
            return fd;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

PackSettings PackSettings::Of(const TGzip& gzip) {
    PackSettings s;
    s.level = gzip.CompressionLevel;
    s.strategy = StrategyOf(gzip.CompressionType);
    s.withName = gzip.GzipHeader.Contains(THeaderField::filename);
    s.withComment = gzip.GzipHeader.Contains(THeaderField::comment);
    s.comments = gzip.Comments;
    return s;
}

PackedData::PackedData(std::size_t memoryLimit, int folderFd, std::string label,
                       std::size_t expected)
    : m_limit(memoryLimit), m_folderFd(folderFd), m_label(std::move(label)) {
    // With the default expected of SIZE_MAX the whole limit is reserved; a limit of 1 MiB with 10
    // KiB expected reserves 10 KiB.
    m_bytes.reserve(std::min(memoryLimit, expected));
}

PackedData::~PackedData() = default;

// Called once, while m_spill is empty; swapping with an empty vector frees the capacity, which
// clear would keep, so Held() drops to 0.
void PackedData::Spill() {
    const int fd = NamelessFile(m_folderFd);
    if (fd < 0)
        throw platform::FileCreateError(m_label, errno);
    m_spill.emplace(fd, m_label);
    m_spill->Write(m_bytes.data(), m_bytes.size());
    std::vector<unsigned char>().swap(m_bytes);
}

void PackedData::Put(const void* data, std::size_t n) {
    // The spill happens before the bytes that would pass the limit are kept: limit 100, 90 held, n
    // 20 gives 110 > 100, so all 110 go to the file. Once spilled, every later Put writes there;
    // m_size counts both paths.
    if (!m_spill && m_bytes.size() + n > m_limit)
        Spill();
    if (m_spill) {
        m_spill->Write(data, n);
    } else {
        const auto* p = static_cast<const unsigned char*>(data);
        m_bytes.insert(m_bytes.end(), p, p + n);
    }
    m_size += static_cast<std::int64_t>(n);
}

platform::FileStream& PackedData::Rewound() {
    m_spill->Seek(0);
    return *m_spill;
}

struct MemberDeflater::Impl {
    z_stream strm{};
    // Whether strm was initialised, so the destructor and Start know when deflateEnd is owed.
    bool ready = false;
    int level = 0;
    int strategy = 0;
    unsigned char in[TGzip::kBlockSize];
    unsigned char out[kOutSize];

    ~Impl() {
        if (ready)
            deflateEnd(&strm);
    }

    bool Start(int newLevel, int newStrategy) {
        // Same level and strategy reuse the stream with a reset; otherwise it is ended and made
        // anew. -MAX_WBITS gives raw deflate with no zlib wrapper, since Pack writes the gzip
        // header and trailer itself.
        if (ready && newLevel == level && newStrategy == strategy) {
            if (deflateReset(&strm) != Z_OK)
                return false;
        } else {
            if (ready)
                deflateEnd(&strm);
            ready = false;
            strm = z_stream{};
            if (deflateInit2(&strm, newLevel, Z_DEFLATED, -MAX_WBITS, 8, newStrategy) != Z_OK)
                return false;
            ready = true;
            level = newLevel;
            strategy = newStrategy;
        }
        // A member that failed half-way leaves input behind, which a reset keeps: an empty
        // file packed next would carry it.
        strm.next_in = nullptr;
        strm.avail_in = 0;
        strm.next_out = out;
        strm.avail_out = kOutSize;
        return true;
    }

    // Hands what the output buffer holds to the sink; raises when the sink refuses it.
    void Flush(PackSink& sink) {
        const std::size_t used = kOutSize - strm.avail_out;
        if (used > 0)
            sink.Put(out, used);
        strm.next_out = out;
        strm.avail_out = kOutSize;
    }

    // Copies bytes around deflate into the same output buffer, so the header and trailer stay in
    // order with the compressed data.
    void Put(PackSink& sink, const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n > 0) {
            if (strm.avail_out == 0)
                Flush(sink);
            const std::size_t k = std::min<std::size_t>(n, strm.avail_out);
            std::memcpy(strm.next_out, p, k);
            strm.next_out += k;
            strm.avail_out -= static_cast<uInt>(k);
            p += k;
            n -= k;
        }
    }

    // False when the stream or the sink took fewer bytes than given.
    bool Feed(PackSink& sink, std::size_t n) {
        // Runs deflate until all n input bytes are taken, flushing the output buffer whenever it
        // fills; a sink error is caught and reported as false.
        strm.next_in = in;
        strm.avail_in = static_cast<uInt>(n);
        try {
            while (strm.avail_in > 0) {
                if (strm.avail_out == 0)
                    Flush(sink);
                if (deflate(&strm, Z_NO_FLUSH) == Z_STREAM_ERROR)
                    return false;
            }
        } catch (const platform::Error&) {
            return false;
        }
        return true;
    }

    // Ends the deflate stream and hands it over with the trailer; raises on any failure.
    void Finish(PackSink& sink, uLong crc, std::int64_t length) {
        for (;;) {
            if (strm.avail_out == 0)
                Flush(sink);
            const int r = deflate(&strm, Z_FINISH);
            if (r == Z_STREAM_END)
                break;
            // Z_BUF_ERROR with a full output buffer only means the next turn must flush first;
            // anything else but Z_OK is a failure.
            if (r != Z_OK && !(r == Z_BUF_ERROR && strm.avail_out == 0))
                throw platform::StreamWriteError();
        }
        // Trailer is little-endian; the size is the length modulo 2^32, so 5,000,000,000 bytes are
        // recorded as 705,032,704.
        const auto size = static_cast<std::uint32_t>(length);
        const unsigned char trailer[8] = {
            static_cast<unsigned char>(crc),        static_cast<unsigned char>(crc >> 8),
            static_cast<unsigned char>(crc >> 16),  static_cast<unsigned char>(crc >> 24),
            static_cast<unsigned char>(size),       static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
        };
        Put(sink, trailer, sizeof trailer);
        Flush(sink);
    }
};

MemberDeflater::MemberDeflater() : m_impl(std::make_unique<Impl>()) {}

MemberDeflater::~MemberDeflater() = default;

int MemberDeflater::Pack(platform::FileStream& source, std::string_view headerName,
                         const PackSettings& settings, PackSink& sink, const Progress& progress,
                         const std::atomic<bool>* cancel, std::int64_t maxBytes,
                         std::int64_t total) {
    Impl& z = *m_impl;
    if (!z.Start(settings.level, settings.strategy))
        return GzipCopy::NotWhole;
    try {
        // Each field ends at its first 0 byte, which a reader takes as its end anyway.
        const unsigned char flags =
            (settings.withName ? kFlagName : 0) | (settings.withComment ? kFlagComment : 0);
        // Magic bytes, method 8 (deflate), the flags, then a zero modification time, extra flags
        // and OS byte.
        const unsigned char header[10] = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 0};
        z.Put(sink, header, sizeof header);
        if (settings.withName) {
            const std::string name(headerName);
            // The copy gives a terminating 0 byte, which is written as the field's end.
            z.Put(sink, name.c_str(), std::strlen(name.c_str()) + 1);
        }
        if (settings.withComment)
            z.Put(sink, settings.comments.c_str(), std::strlen(settings.comments.c_str()) + 1);
    } catch (const platform::Error&) {
        return GzipCopy::NotWhole;
    }

    if (total < 0)
        total = source.Size();
    std::int64_t count = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int code = GzipCopy::Done;
    for (;;) {
        // Checked before each block; returning here skips Finish, so the sink holds a member
        // without its end or trailer.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return GzipCopy::Cancelled;
        std::size_t n = 0;
        try {
            n = source.Read(z.in, TGzip::kBlockSize);
        } catch (const platform::StreamReadError&) {
            code = GzipCopy::ReadFailed;
            break;
        }
        if (n == 0)
            break;
        count += static_cast<std::int64_t>(n);
        // Also returns without Finish: nothing past the limit is compressed.
        if (count > maxBytes)
            return GzipCopy::TooLong;
        // The CRC covers the uncompressed bytes, as the trailer requires.
        crc = crc32(crc, z.in, static_cast<uInt>(n));
        if (!z.Feed(sink, n)) {
            code = GzipCopy::NotWhole;
            break;
        }
        if (progress)
            progress(count, total);
        // A short block is the end of the file: no read is needed to be told so.
        if (n < TGzip::kBlockSize)
            break;
    }
    try {
        // Finish runs after ReadFailed and NotWhole too, so their code is kept unless finishing
        // itself throws, which gives CloseFailed; a read failing after three blocks leaves a
        // closed member of those three blocks and ReadFailed.
        z.Finish(sink, crc, count);
    } catch (const platform::Error&) {
        code = GzipCopy::CloseFailed;
    }
    return code;
}
