#pragma once

#include "engine/GzipResult.h"
#include "platform/FileStream.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TGzip;

// What shapes the bytes of a packed member: the settings of the gzip component.
struct PackSettings {
    int level = 6;
    int strategy = 0; // zlib's
    bool withName = false;
    bool withComment = false;
    std::string comments;

    static PackSettings Of(const TGzip& gzip);
};

// Where packed bytes go. Put raises the platform's errors when they cannot be kept.
class PackSink {
public:
    virtual ~PackSink() = default;
    virtual void Put(const void* data, std::size_t n) = 0;
};

// Packed bytes kept in memory up to a limit, and past it in a nameless file of a private
// folder, so that a large file never holds its whole output in memory.
class PackedData final : public PackSink {
public:
    // folderFd: where the overflow file is made (it has no name, and goes with the object);
    // label: what errors call it; expected: the bytes room is made for at once (at most the
    // limit), the limit itself by default.
    PackedData(std::size_t memoryLimit, int folderFd, std::string label,
               std::size_t expected = SIZE_MAX);
    ~PackedData() override;
    PackedData(const PackedData&) = delete;
    PackedData& operator=(const PackedData&) = delete;

    void Put(const void* data, std::size_t n) override;

    std::int64_t Size() const { return m_size; }
    bool InMemory() const { return !m_spill; }
    const unsigned char* Bytes() const { return m_bytes.data(); }
    // The memory the bytes hold, and giving back what they do not need.
    std::size_t Held() const { return m_bytes.capacity(); }
    void Trim() { m_bytes.shrink_to_fit(); }
    // The overflow file, at its start; only when !InMemory().
    platform::FileStream& Rewound();

private:
    void Spill();

    std::size_t m_limit;
    int m_folderFd;
    std::string m_label;
    std::vector<unsigned char> m_bytes;
    std::optional<platform::FileStream> m_spill;
    std::int64_t m_size = 0;
};

// One deflate stream and its buffers, reused from member to member: packs one source into a
// gzip member (our own header, raw deflate fed in blocks of TGzip::kBlockSize, CRC and length),
// so the bytes never depend on who packs them.
class MemberDeflater {
public:
    // Bytes read so far and the size the source had when it was opened.
    using Progress = std::function<void(std::int64_t count, std::int64_t total)>;

    MemberDeflater();
    ~MemberDeflater();
    MemberDeflater(const MemberDeflater&) = delete;
    MemberDeflater& operator=(const MemberDeflater&) = delete;

    // A GzipCopy code: ReadFailed, NotWhole (the sink or the deflate stream refused data),
    // CloseFailed (the member could not be finished), TooLong (the source gave more than
    // maxBytes), Cancelled when cancel was set (the member is incomplete).
    // headerName is the file name the header carries when settings.withName.
    // A source that gives more than maxBytes (a pseudo-file that never ends, a file growing
    // without end) is not read further: TooLong, the member incomplete. total: the source's size
    // for the progress, when the caller knows it already.
    int Pack(platform::FileStream& source, std::string_view headerName,
             const PackSettings& settings, PackSink& sink, const Progress& progress,
             const std::atomic<bool>* cancel = nullptr,
             std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max(),
             std::int64_t total = -1);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
