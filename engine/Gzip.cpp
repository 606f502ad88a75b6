#include "engine/Gzip.h"

#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <unistd.h>
#include <utility>
#include <zlib.h>

using platform::FileStream;
using platform::OpenMode;
using platform::Share;

namespace {

// Deflate output is gathered in a larger buffer, so that a small file costs one write.
constexpr std::size_t kOutSize = 64 * 1024;

constexpr unsigned char kFlagName = 8;
constexpr unsigned char kFlagComment = 16;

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

// zlib's gzip reader over its own duplicate of an open descriptor; gzclose_r closes that copy.
class GzReader {
public:
    explicit GzReader(int fd) {
        const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (copy < 0)
            return;
        m_file = gzdopen(copy, "rb");
        if (!m_file)
            ::close(copy);
    }
    ~GzReader() {
        if (m_file)
            gzclose_r(m_file);
    }
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;

    bool IsOpen() const { return m_file != nullptr; }
    gzFile Get() const { return m_file; }
    int Close() { return gzclose_r(std::exchange(m_file, nullptr)); }

private:
    gzFile m_file = nullptr;
};

// The stream, or nothing when the file cannot be opened or created.
std::optional<FileStream> TryOpen(const std::string& path, OpenMode mode) {
    try {
        return std::optional<FileStream>(std::in_place, path, mode, Share::DenyNone);
    } catch (const platform::Error&) {
        return std::nullopt;
    }
}

} // namespace

// The buffers and the deflate stream live as long as the component, so that archiving
// thousands of files allocates nothing per file unless the level or strategy changes.
struct TGzip::Impl {
    z_stream strm{};
    bool deflateReady = false;
    int level = 0;
    int strategy = 0;
    unsigned char in[kBlockSize];
    unsigned char out[kOutSize];

    ~Impl() {
        if (deflateReady)
            deflateEnd(&strm);
    }

    bool StartDeflate(int newLevel, int newStrategy) {
        if (deflateReady && newLevel == level && newStrategy == strategy) {
            if (deflateReset(&strm) != Z_OK)
                return false;
        } else {
            if (deflateReady)
                deflateEnd(&strm);
            deflateReady = false;
            strm = z_stream{};
            if (deflateInit2(&strm, newLevel, Z_DEFLATED, -MAX_WBITS, 8, newStrategy) != Z_OK)
                return false;
            deflateReady = true;
            level = newLevel;
            strategy = newStrategy;
        }
        strm.next_out = out;
        strm.avail_out = kOutSize;
        return true;
    }

    // Writes what the output buffer holds; on failure it keeps it and raises.
    void Flush(FileStream& dest) {
        const std::size_t used = kOutSize - strm.avail_out;
        if (used > 0)
            dest.Write(out, used);
        strm.next_out = out;
        strm.avail_out = kOutSize;
    }

    void Put(FileStream& dest, const void* data, std::size_t n) {
        const auto* p = static_cast<const unsigned char*>(data);
        while (n > 0) {
            if (strm.avail_out == 0)
                Flush(dest);
            const std::size_t k = std::min<std::size_t>(n, strm.avail_out);
            std::memcpy(strm.next_out, p, k);
            strm.next_out += k;
            strm.avail_out -= static_cast<uInt>(k);
            p += k;
            n -= k;
        }
    }

    // False when the stream or the gzip file took fewer bytes than given.
    bool Feed(FileStream& dest, std::size_t n) {
        strm.next_in = in;
        strm.avail_in = static_cast<uInt>(n);
        try {
            while (strm.avail_in > 0) {
                if (strm.avail_out == 0)
                    Flush(dest);
                if (deflate(&strm, Z_NO_FLUSH) == Z_STREAM_ERROR)
                    return false;
            }
        } catch (const platform::Error&) {
            return false;
        }
        return true;
    }

    // Ends the deflate stream and writes it out with the trailer; raises on any failure.
    void Finish(FileStream& dest, uLong crc, std::int64_t length) {
        for (;;) {
            if (strm.avail_out == 0)
                Flush(dest);
            const int r = deflate(&strm, Z_FINISH);
            if (r == Z_STREAM_END)
                break;
            if (r != Z_OK && !(r == Z_BUF_ERROR && strm.avail_out == 0))
                throw platform::StreamWriteError();
        }
        const auto size = static_cast<std::uint32_t>(length);
        const unsigned char trailer[8] = {
            static_cast<unsigned char>(crc),        static_cast<unsigned char>(crc >> 8),
            static_cast<unsigned char>(crc >> 16),  static_cast<unsigned char>(crc >> 24),
            static_cast<unsigned char>(size),       static_cast<unsigned char>(size >> 8),
            static_cast<unsigned char>(size >> 16), static_cast<unsigned char>(size >> 24),
        };
        Put(dest, trailer, sizeof trailer);
        Flush(dest);
        dest.Close();
    }
};

TGzip::TGzip(void* /*owner*/) : m_impl(std::make_unique<Impl>()) {}

TGzip::~TGzip() = default;

void TGzip::DoProgress() {
    if (OnProgress)
        OnProgress(*this);
}

void TGzip::StartProgress() {
    m_percent = 0;
    if (ProgressStep > 0)
        DoProgress();
}

void TGzip::Progress(std::int64_t count, std::int64_t total) {
    if (ProgressStep <= 0)
        return;
    // A source that grew while it was read must not push the value past 100.
    const bool done = count >= total;
    const double value =
        done ? 100.0 : static_cast<double>(count) * 100.0 / static_cast<double>(total);
    if (done || ProgressStep + m_percent <= value) {
        m_percent = static_cast<std::int32_t>(value);
        DoProgress();
    }
}

int TGzip::Conclude(int copyCode) {
    if (copyCode != 0)
        return copyCode + 100;
    if (DeleteSource && !platform::DeleteFile(FileSource)) {
        const int err = errno;
        throw platform::Error("Impossible de supprimer le fichier " + FileSource, err);
    }
    return 0;
}

int TGzip::Compress() {
    Impl& z = *m_impl;
    // Read only and without a lock: a file the user may read but not write (another owner's,
    // or one without write permission) must still be archivable, and a lock held by another
    // program must not keep it out of the backup. Only a regular file opens, without waiting:
    // a pipe or a device put under the name would never end the read.
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return 1;
    // Creating the destination would empty the very file we are about to read.
    if (platform::SameFile(FileSource, FileDestination))
        return 2;
    if (!z.StartDeflate(CompressionLevel, StrategyOf(CompressionType)))
        return 2;
    std::optional<FileStream> dest = TryOpen(FileDestination, OpenMode::Create);
    if (!dest)
        return 2;

    // The header goes through the output buffer, so that a full disk shows as a result code.
    const bool withName = GzipHeader.Contains(THeaderField::filename);
    const bool withComment = GzipHeader.Contains(THeaderField::comment);
    const unsigned char flags = (withName ? kFlagName : 0) | (withComment ? kFlagComment : 0);
    const unsigned char header[10] = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 0};
    z.Put(*dest, header, sizeof header);
    // Each field ends at its first 0 byte, which a reader takes as its end anyway.
    if (withName) {
        const std::string name = platform::ExtractFileName(FileSource);
        z.Put(*dest, name.c_str(), std::strlen(name.c_str()) + 1);
    }
    if (withComment)
        z.Put(*dest, Comments.c_str(), std::strlen(Comments.c_str()) + 1);

    const std::int64_t total = source->Size();
    StartProgress();
    std::int64_t count = 0;
    uLong crc = crc32(0L, Z_NULL, 0);
    int code = 0;
    for (;;) {
        std::size_t n = 0;
        try {
            n = source->Read(z.in, kBlockSize);
        } catch (const platform::StreamReadError&) {
            code = 1;
            break;
        }
        if (n == 0)
            break;
        count += static_cast<std::int64_t>(n);
        crc = crc32(crc, z.in, static_cast<uInt>(n));
        if (!z.Feed(*dest, n)) {
            code = 2;
            break;
        }
        Progress(count, total);
    }
    source->Close();
    try {
        z.Finish(*dest, crc, count);
    } catch (const platform::Error&) {
        code = 3;
    }
    return Conclude(code);
}

int TGzip::Decompress() {
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return 1;
    if (platform::SameFile(FileSource, FileDestination))
        return 2;
    std::optional<FileStream> dest = TryOpen(FileDestination, OpenMode::Create);
    if (!dest)
        return 2;
    int code = Expand(*source, *dest);
    try {
        dest->Close();
    } catch (const platform::Error&) {
        // Its last data may be lost: never report that as done.
        if (code == 0)
            code = 2;
    }
    return Conclude(code);
}

int TGzip::Decompress(FileStream& dest) {
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return 1;
    return Conclude(Expand(*source, dest));
}

int TGzip::Expand(FileStream& source, FileStream& dest) {
    Impl& z = *m_impl;
    const std::int64_t total = source.Size();
    GzReader gz(source.Handle());
    if (!gz.IsOpen())
        return 1;

    // Progress follows the gzip bytes consumed against the gzip file's size, so it runs 0..100
    // whatever the expanded size.
    StartProgress();
    bool anyBlock = false;
    bool endReported = false; // the last blocks may all sit at the end of the gzip file
    int code = 0;
    for (;;) {
        const int n = gzread(gz.Get(), z.in, static_cast<unsigned>(kBlockSize));
        if (n < 0) {
            code = 1;
            break;
        }
        if (n == 0) {
            // zlib ends a member cut short like a clean end and only remembers Z_BUF_ERROR.
            int err = Z_OK;
            gzerror(gz.Get(), &err);
            if (err != Z_OK)
                code = 1;
            else if (anyBlock && !endReported)
                Progress(total, total);
            break;
        }
        try {
            dest.Write(z.in, static_cast<std::size_t>(n));
        } catch (const platform::Error&) {
            code = 2;
            break;
        }
        anyBlock = true;
        if (!endReported) {
            const std::int64_t count = gzoffset(gz.Get());
            Progress(count, total);
            endReported = count >= total;
        }
    }
    // Z_BUF_ERROR from the close repeats the early end already counted as damage.
    const int closed = gz.Close();
    if (closed != Z_OK && closed != Z_BUF_ERROR)
        code = 3;
    try {
        source.Close();
    } catch (const platform::Error&) {
        code = 3;
    }
    return code;
}
