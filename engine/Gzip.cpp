#include "engine/Gzip.h"

#include "engine/MemberPack.h"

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
    MemberDeflater deflater;
    unsigned char in[kBlockSize];
};

namespace {

// The gzip file being written by Compress.
class StreamSink final : public PackSink {
public:
    explicit StreamSink(FileStream& dest) : m_dest(dest) {}
    void Put(const void* data, std::size_t n) override { m_dest.Write(data, n); }

private:
    FileStream& m_dest;
};

} // namespace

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
    if (copyCode != GzipCopy::Done)
        return copyCode + GzipCopy::kCopyToResult;
    if (DeleteSource && !platform::DeleteFile(FileSource)) {
        const int err = errno;
        throw platform::Error("Impossible de supprimer le fichier " + FileSource, err);
    }
    return GzipResult::Done;
}

int TGzip::Compress() {
    Impl& z = *m_impl;
    // Read only and without a lock: a file the user may read but not write (another owner's,
    // or one without write permission) must still be archivable, and a lock held by another
    // program must not keep it out of the backup. Only a regular file opens, without waiting:
    // a pipe or a device put under the name would never end the read.
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return GzipResult::SourceNotOpened;
    // Creating the destination would empty the very file we are about to read.
    if (platform::SameFile(FileSource, FileDestination))
        return GzipResult::DestinationNotCreated;
    std::optional<FileStream> dest = TryOpen(FileDestination, OpenMode::Create);
    if (!dest)
        return GzipResult::DestinationNotCreated;
    StartProgress();
    StreamSink sink(*dest);
    int code = z.deflater.Pack(
        *source, platform::ExtractFileName(FileSource), PackSettings::Of(*this), sink,
        [this](std::int64_t count, std::int64_t total) { Progress(count, total); });
    source->Close();
    try {
        dest->Close();
    } catch (const platform::Error&) {
        code = GzipCopy::CloseFailed;
    }
    return Conclude(code);
}

int TGzip::Decompress() {
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return GzipResult::SourceNotOpened;
    if (platform::SameFile(FileSource, FileDestination))
        return GzipResult::DestinationNotCreated;
    std::optional<FileStream> dest = TryOpen(FileDestination, OpenMode::Create);
    if (!dest)
        return GzipResult::DestinationNotCreated;
    int code = Expand(*source, *dest);
    try {
        dest->Close();
    } catch (const platform::Error&) {
        // Its last data may be lost: never report that as done.
        if (code == GzipCopy::Done)
            code = GzipCopy::NotWhole;
    }
    return Conclude(code);
}

int TGzip::Decompress(FileStream& dest) {
    std::optional<FileStream> source = TryOpen(FileSource, OpenMode::Read);
    if (!source)
        return GzipResult::SourceNotOpened;
    return Conclude(Expand(*source, dest));
}

int TGzip::Expand(FileStream& source, FileStream& dest) {
    Impl& z = *m_impl;
    const std::int64_t total = source.Size();
    GzReader gz(source.Handle());
    if (!gz.IsOpen())
        return GzipCopy::ReadFailed;

    // Progress follows the gzip bytes consumed against the gzip file's size, so it runs 0..100
    // whatever the expanded size.
    StartProgress();
    bool anyBlock = false;
    bool endReported = false; // the last blocks may all sit at the end of the gzip file
    int code = GzipCopy::Done;
    for (;;) {
        const int n = gzread(gz.Get(), z.in, static_cast<unsigned>(kBlockSize));
        if (n < 0) {
            code = GzipCopy::ReadFailed;
            break;
        }
        if (n == 0) {
            // zlib ends a member cut short like a clean end and only remembers Z_BUF_ERROR.
            int err = Z_OK;
            gzerror(gz.Get(), &err);
            if (err != Z_OK)
                code = GzipCopy::ReadFailed;
            else if (anyBlock && !endReported)
                Progress(total, total);
            break;
        }
        try {
            dest.Write(z.in, static_cast<std::size_t>(n));
        } catch (const platform::Error&) {
            code = GzipCopy::NotWhole;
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
        code = GzipCopy::CloseFailed;
    try {
        source.Close();
    } catch (const platform::Error&) {
        code = GzipCopy::CloseFailed;
    }
    return code;
}
