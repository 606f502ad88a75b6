#include "engine/MemberExpander.h"

#include "engine/Gzip.h"
#include "engine/MemberPack.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <limits>
#include <zlib.h>

using platform::FileStream;

// Where expanded bytes go: an open file, or memory and its overflow file. Write raises the
// platform's errors.
class ExpandOut {
public:
    virtual ~ExpandOut() = default;
    virtual void Write(const void* data, std::size_t n) = 0;
};

namespace {

// One read brings in the data of many small members, and their records' neighbours, at once.
constexpr std::size_t kWindowSize = 256 * 1024;
// Expanded bytes are gathered so that a small file costs one write.
constexpr std::size_t kOutSize = 256 * 1024;

constexpr unsigned kFlagHeaderCrc = 2;
constexpr unsigned kFlagExtra = 4;
constexpr unsigned kFlagName = 8;
constexpr unsigned kFlagComment = 16;
constexpr unsigned kFlagsReserved = 0xE0;

class FileOut final : public ExpandOut {
public:
    explicit FileOut(FileStream& file) : m_file(file) {}
    void Write(const void* data, std::size_t n) override { m_file.Write(data, n); }

private:
    FileStream& m_file;
};

class SinkOut final : public ExpandOut {
public:
    explicit SinkOut(PackSink& sink) : m_sink(sink) {}
    void Write(const void* data, std::size_t n) override { m_sink.Put(data, n); }

private:
    PackSink& m_sink;
};

} // namespace

struct TMemberExpander::Impl {
    z_stream strm{};
    bool inflateReady = false;
    std::unique_ptr<unsigned char[]> window;
    std::unique_ptr<unsigned char[]> out;

    explicit Impl(const FileStream& source) : archive(source) {}

    // The window holds the archive's bytes [windowStart, windowStart + windowLength).
    const FileStream& archive;
    std::int64_t windowStart = 0;
    std::int64_t windowLength = 0;

    // The member's data being read: [start, end), consumed up to cur.
    std::int64_t start = 0;
    std::int64_t cur = 0;
    std::int64_t end = 0;

    // Progress: the component told, and whether it already showed the end.
    TGzip* progress = nullptr;
    bool endReported = false;
    bool anyOutput = false;
    // The errno of the write the stream refused, 0 when none.
    int writeError = 0;

    ~Impl() {
        if (inflateReady)
            inflateEnd(&strm);
    }

    // Bytes of the member from cur that the window holds.
    std::size_t Available() const {
        if (cur < windowStart)
            return 0;
        const std::int64_t last = std::min(end, windowStart + windowLength);
        return last > cur ? static_cast<std::size_t>(last - cur) : 0;
    }

    const unsigned char* AtCur() const { return window.get() + (cur - windowStart); }

    // At least n bytes from cur in the window (n <= end - cur); false when the archive ends
    // first or cannot be read.
    bool Load(std::size_t n) {
        if (Available() >= n)
            return true;
        windowStart = cur;
        windowLength = 0;
        try {
            windowLength =
                static_cast<std::int64_t>(archive.ReadAt(cur, window.get(), kWindowSize));
        } catch (const platform::Error&) {
            return false;
        }
        return Available() >= n;
    }

    // Whether the archive holds its bytes up to position, ignored ones included: data that runs
    // past its end is damage even when its gzip members end before.
    bool Reaches(std::int64_t position) {
        if (position <= windowStart + windowLength)
            return true;
        unsigned char last = 0;
        try {
            return archive.ReadAt(position - 1, &last, 1) == 1;
        } catch (const platform::Error&) {
            return false;
        }
    }

    // The next byte of the member, or -1 at its end or when it cannot be read.
    int Byte() {
        if (cur >= end || !Load(1))
            return -1;
        const int b = *AtCur();
        ++cur;
        return b;
    }

    // A gzip header, its optional fields skipped and its CRC16 checked when it has one.
    bool ReadHeader() {
        unsigned char fixed[10];
        for (unsigned char& b : fixed) {
            const int c = Byte();
            if (c < 0)
                return false;
            b = static_cast<unsigned char>(c);
        }
        const unsigned flags = fixed[3];
        if (fixed[0] != 0x1F || fixed[1] != 0x8B || fixed[2] != Z_DEFLATED ||
            (flags & kFlagsReserved) != 0)
            return false;
        uLong crc = crc32(0L, fixed, sizeof fixed);
        // The next header byte, counted into the header's CRC.
        auto next = [&]() {
            const int c = Byte();
            if (c >= 0) {
                const auto b = static_cast<unsigned char>(c);
                crc = crc32(crc, &b, 1);
            }
            return c;
        };
        if (flags & kFlagExtra) {
            const int lo = next();
            const int hi = next();
            if (lo < 0 || hi < 0)
                return false;
            for (int n = lo | (hi << 8); n > 0; --n)
                if (next() < 0)
                    return false;
        }
        for (const unsigned field : {kFlagName, kFlagComment}) {
            if ((flags & field) == 0)
                continue;
            for (int c;;) {
                if ((c = next()) < 0)
                    return false;
                if (c == 0)
                    break;
            }
        }
        if (flags & kFlagHeaderCrc) {
            const int lo = Byte();
            const int hi = Byte();
            if (lo < 0 || hi < 0 || static_cast<uLong>(lo | (hi << 8)) != (crc & 0xFFFF))
                return false;
        }
        return true;
    }

    bool ReadLE32(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = Byte();
            if (c < 0)
                return false;
            value |= static_cast<std::uint32_t>(c) << (8 * i);
        }
        return true;
    }

    void Report() {
        if (progress == nullptr || endReported)
            return;
        const std::int64_t consumed = cur - start;
        const std::int64_t total = end - start;
        progress->FollowProgress(consumed, total);
        endReported = consumed >= total;
    }

    // Writes what the output buffer holds; false when the stream does not take it.
    bool Flush(ExpandOut& dest) {
        const std::size_t used = kOutSize - strm.avail_out;
        strm.next_out = out.get();
        strm.avail_out = kOutSize;
        if (used == 0)
            return true;
        try {
            dest.Write(out.get(), used);
        } catch (const platform::Error& e) {
            writeError = e.sysError();
            return false;
        }
        anyOutput = true;
        Report();
        return true;
    }

    // One gzip member from its deflate data through its trailer.
    int InflateMember(ExpandOut& dest) {
        if (inflateReset(&strm) != Z_OK)
            return GzipResult::ReadFailed;
        uLong crc = crc32(0L, Z_NULL, 0);
        std::uint32_t length = 0;
        for (;;) {
            if (strm.avail_out == 0 && !Flush(dest))
                return GzipResult::NotWhole;
            // Data that ends inside the deflate stream is cut short.
            if (cur >= end || !Load(1))
                return GzipResult::ReadFailed;
            const std::size_t offered =
                std::min<std::size_t>(Available(), std::numeric_limits<uInt>::max());
            strm.next_in = const_cast<unsigned char*>(AtCur());
            strm.avail_in = static_cast<uInt>(offered);
            unsigned char* const before = strm.next_out;
            const int r = inflate(&strm, Z_NO_FLUSH);
            cur += static_cast<std::int64_t>(offered - strm.avail_in);
            const auto made = static_cast<std::size_t>(strm.next_out - before);
            crc = crc32_z(crc, before, made);
            length += static_cast<std::uint32_t>(made);
            if (r == Z_STREAM_END)
                break;
            if (r != Z_OK && r != Z_BUF_ERROR)
                return GzipResult::ReadFailed;
            if (r == Z_BUF_ERROR && strm.avail_in > 0 && strm.avail_out > 0)
                return GzipResult::ReadFailed;
        }
        std::uint32_t storedCrc = 0;
        std::uint32_t storedLength = 0;
        if (!ReadLE32(storedCrc) || !ReadLE32(storedLength))
            return GzipResult::ReadFailed;
        return storedCrc == static_cast<std::uint32_t>(crc) && storedLength == length
                   ? GzipResult::Done
                   : GzipResult::ReadFailed;
    }

    // True when another gzip member follows the one just read; what is not one is ignored.
    bool AnotherMember(int& code) {
        if (end - cur < 2)
            return false;
        if (!Load(2)) {
            code = GzipResult::ReadFailed;
            return false;
        }
        return AtCur()[0] == 0x1F && AtCur()[1] == 0x8B;
    }

    // Data that does not begin with a gzip magic is delivered unchanged, as zlib's gzip reader
    // does; all of it must lie in the archive.
    int CopyUnchanged(ExpandOut& dest) {
        while (cur < end) {
            if (!Load(1))
                return GzipResult::ReadFailed;
            const std::size_t n = Available();
            try {
                dest.Write(AtCur(), n);
            } catch (const platform::Error& e) {
                writeError = e.sysError();
                return GzipResult::NotWhole;
            }
            cur += static_cast<std::int64_t>(n);
            anyOutput = true;
            Report();
        }
        return GzipResult::Done;
    }

    int ExpandAll(ExpandOut& dest) {
        if (!inflateReady) {
            strm = z_stream{};
            if (inflateInit2(&strm, -MAX_WBITS) != Z_OK)
                return GzipResult::ReadFailed;
            inflateReady = true;
        }
        strm.next_out = out.get();
        strm.avail_out = kOutSize;
        // No data at all is an empty file, as the gzip reader made of it.
        if (end == start)
            return GzipResult::Done;
        if (end - start < 2 || !Load(2) || AtCur()[0] != 0x1F || AtCur()[1] != 0x8B)
            return CopyUnchanged(dest);
        int code = GzipResult::Done;
        do {
            if (!ReadHeader())
                return GzipResult::ReadFailed;
            code = InflateMember(dest);
            if (code != GzipResult::Done)
                return code;
        } while (AnotherMember(code));
        if (code != GzipResult::Done || !Reaches(end))
            return GzipResult::ReadFailed;
        if (!Flush(dest))
            return GzipResult::NotWhole;
        // The last bytes of the data may be ignored ones, or a trailer after the last write.
        if (anyOutput && !endReported && progress != nullptr)
            progress->FollowProgress(end - start, end - start);
        return GzipResult::Done;
    }
};

TMemberExpander::TMemberExpander(const FileStream& archive)
    : m_impl(std::make_unique<Impl>(archive)) {
    m_impl->window = std::make_unique_for_overwrite<unsigned char[]>(kWindowSize);
    m_impl->out = std::make_unique_for_overwrite<unsigned char[]>(kOutSize);
}

TMemberExpander::~TMemberExpander() = default;

int TMemberExpander::WriteError() const {
    return m_impl->writeError;
}

int TMemberExpander::Expand(std::int64_t offset, std::int64_t packedSize, FileStream& dest,
                            TGzip* progress) {
    FileOut out(dest);
    return Run(offset, packedSize, out, progress);
}

int TMemberExpander::Expand(std::int64_t offset, std::int64_t packedSize, PackSink& dest) {
    SinkOut out(dest);
    return Run(offset, packedSize, out, nullptr);
}

int TMemberExpander::Run(std::int64_t offset, std::int64_t packedSize, ExpandOut& dest,
                         TGzip* progress) {
    Impl& z = *m_impl;
    z.progress = progress;
    z.endReported = false;
    z.anyOutput = false;
    z.writeError = 0;
    if (offset < 0 || packedSize < 0 ||
        packedSize > std::numeric_limits<std::int64_t>::max() - offset)
        return GzipResult::ReadFailed;
    if (progress != nullptr)
        progress->BeginProgress();
    z.start = offset;
    z.cur = offset;
    z.end = offset + packedSize;
    return z.ExpandAll(dest);
}
