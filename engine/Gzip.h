#pragma once

#include "engine/GzipResult.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>

namespace platform {
class FileStream;
}

// Optional fields of the gzip header written by Compress.
enum class THeaderField : std::uint8_t { filename, comment };

// A set of THeaderField: {} for none, {THeaderField::filename} and so on.
class THeader {
public:
    constexpr THeader() = default;
    constexpr THeader(std::initializer_list<THeaderField> fields) {
        for (THeaderField f : fields)
            m_bits |= Bit(f);
    }
    constexpr bool Contains(THeaderField f) const { return (m_bits & Bit(f)) != 0; }
    constexpr void Include(THeaderField f) { m_bits |= Bit(f); }
    constexpr void Exclude(THeaderField f) { m_bits &= static_cast<std::uint8_t>(~Bit(f)); }
    constexpr bool operator==(const THeader&) const = default;

private:
    static constexpr std::uint8_t Bit(THeaderField f) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(f));
    }
    std::uint8_t m_bits = 0;
};

enum class TCompressionType { Standard, Filtered, HuffmanOnly };

using TCompressionLevel = int; // 1..9
using TZeroHundred = int;      // 0..100

// Compresses one file into a gzip file (one member, raw deflate behind our own header) and
// expands a gzip file back, in blocks of 16384 bytes, reporting progress through OnProgress.
// Both operations return a GzipResult code.
class TGzip {
public:
    using ProgressHandler = std::function<void(TGzip& sender)>;

    static constexpr std::size_t kBlockSize = 16384;

    // The owner is accepted for symmetry with the other components and not used.
    explicit TGzip(void* owner = nullptr);
    virtual ~TGzip();
    TGzip(const TGzip&) = delete;
    TGzip& operator=(const TGzip&) = delete;

    THeader GzipHeader{THeaderField::filename};
    bool DeleteSource = false;
    std::string FileSource = "data.dat";
    std::string FileDestination = "data.dat.gz";
    std::string Comments = "Vandrel gzip";
    TCompressionLevel CompressionLevel = 6;
    TCompressionType CompressionType = TCompressionType::Standard;
    // Kept for the callers that set it; failures are always reported as result codes.
    bool WindowOnError = true;
    // Least gain in percent between two progress events; 0 switches them off.
    TZeroHundred ProgressStep = 0;
    ProgressHandler OnProgress;

    // The last progress value reported, for the OnProgress handler.
    std::int32_t Percent() const { return m_percent; }

    int Compress();
    int Decompress();
    // Expands FileSource into an open stream from its position, with the result codes of
    // Decompress; the stream is neither synced nor closed, which is the caller's part.
    int Decompress(platform::FileStream& dest);

    // Progress of work done outside the component (a member packed by another thread, or
    // expanded straight from an archive), with the same events: a start at 0, then count
    // against total.
    void BeginProgress() { StartProgress(); }
    void FollowProgress(std::int64_t count, std::int64_t total) { Progress(count, total); }

protected:
    virtual void DoProgress();

private:
    struct Impl;

    // The result code of an operation from its copy code; deletes the source after success.
    int Conclude(int copyCode);
    // The expansion loop: a GzipCopy code (ReadFailed also for damage).
    int Expand(platform::FileStream& source, platform::FileStream& dest);
    void StartProgress();
    void Progress(std::int64_t count, std::int64_t total);

    std::int32_t m_percent = 0;
    std::unique_ptr<Impl> m_impl;
};
