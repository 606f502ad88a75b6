/*
 * Encodes and decodes the archive's fixed-size header and member records, and walks the members of
 * an archive file. Records are byte arrays read and written through accessors: short strings with
 * a leading length byte, and little-endian 32-bit integers at fixed offsets. After the header,
 * each member is a record followed by PackedSize bytes of data. Walk steps from record to record
 * by that size, hands each one to a visitor, and stops when the visitor refuses or at the first
 * damaged record. WalkRecords and WalkRecordsIn read through ReadAhead, while WalkMembers seeks
 * the stream itself.
 */
#include "engine/ArchiveFormat.h"

#include <vector>

#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <algorithm>
#include <cstring>

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    // Find the lead byte of the sequence that the cut falls into, at most three bytes back.
    std::size_t lead = maxBytes;
    // text is longer than maxBytes, so byte(maxBytes) exists; this backs up over continuation
    // bytes toward a lead byte.
    while (lead > 0 && maxBytes - lead < 3 && (byte(lead) & 0xC0) == 0x80)
        --lead;
    // When the cut falls on an ASCII or lead byte, it already lies between characters.
    if (lead == maxBytes)
        return text.substr(0, maxBytes);
    const unsigned char c = byte(lead);
    std::size_t length = 0;
    if (c >= 0xC2 && c <= 0xDF)
        length = 2;
    else if (c >= 0xE0 && c <= 0xEF)
        length = 3;
    else if (c >= 0xF0 && c <= 0xF4)
        length = 4;
    // Not a whole sequence across the cut: the bytes are single characters of another code page.
    if (length == 0 || lead + length <= maxBytes || lead + length > text.size())
        return text.substr(0, maxBytes);
    // Example: "aé" is 61 C3 A9 and maxBytes is 2. The scan backs up to lead 1 (C3, length 2), and
    // 1 + 2 = 3 passes the cut. A9 is a continuation byte, so the result is "a".
    for (std::size_t i = lead + 1; i < lead + length; ++i)
        if ((byte(i) & 0xC0) != 0x80)
            return text.substr(0, maxBytes);
    return text.substr(0, lead);
}

std::string ReadShortString(const std::uint8_t* field, std::size_t capacity) {
    // The length byte is clamped to capacity: a length byte of 200 in a 100-byte field yields 100
    // bytes.
    const std::size_t length = std::min<std::size_t>(field[0], capacity);
    return std::string(reinterpret_cast<const char*>(field + 1), length);
}

void WriteShortString(std::uint8_t* field, std::size_t capacity, std::string_view text) {
    const std::string_view cut = CutUtf8(text, capacity);
    // The length byte is the size after cutting; bytes after the copied text keep their earlier
    // contents.
    field[0] = static_cast<std::uint8_t>(cut.size());
    std::memcpy(field + 1, cut.data(), cut.size());
}

std::int32_t ReadInt32LE(const std::uint8_t* p) {
    // Little-endian: bytes 10 27 00 00 give 0x2710 = 10000.
    const std::uint32_t u = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                            std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
    // The top bit gives the sign: FF FF FF FF reads as -1.
    return static_cast<std::int32_t>(u);
}

void WriteInt32LE(std::uint8_t* p, std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
    p[2] = static_cast<std::uint8_t>(u >> 16);
    p[3] = static_cast<std::uint8_t>(u >> 24);
}

std::string TArchiveHeader::Signature() const {
    return ReadShortString(Bytes.data() + SignatureOffset, SignatureCapacity);
}

void TArchiveHeader::SetSignature() {
    WriteShortString(Bytes.data() + SignatureOffset, SignatureCapacity, kArchiveSignatureText);
}

std::string TArchiveHeader::Comment() const {
    return ReadShortString(Bytes.data() + CommentOffset, CommentCapacity);
}

void TArchiveHeader::SetComment(std::string_view text) {
    WriteShortString(Bytes.data() + CommentOffset, CommentCapacity, text);
}

std::string TArchiveEntry::Name() const {
    return ReadShortString(Bytes.data() + NameOffset, NameCapacity);
}

void TArchiveEntry::SetName(std::string_view text) {
    WriteShortString(Bytes.data() + NameOffset, NameCapacity, text);
}

std::string TArchiveEntry::Path() const {
    return ReadShortString(Bytes.data() + PathOffset, PathCapacity);
}

void TArchiveEntry::SetPath(std::string_view text) {
    WriteShortString(Bytes.data() + PathOffset, PathCapacity, text);
}

std::int32_t TArchiveEntry::FileDate() const {
    return ReadInt32LE(Bytes.data() + FileDateOffset);
}

void TArchiveEntry::SetFileDate(std::int32_t value) {
    WriteInt32LE(Bytes.data() + FileDateOffset, value);
}

std::string TArchiveEntry::TypeName() const {
    return ReadShortString(Bytes.data() + TypeNameOffset, TypeNameCapacity);
}

void TArchiveEntry::SetTypeName(std::string_view text) {
    WriteShortString(Bytes.data() + TypeNameOffset, TypeNameCapacity, text);
}

std::int32_t TArchiveEntry::Size() const {
    return ReadInt32LE(Bytes.data() + SizeOffset);
}

void TArchiveEntry::SetSize(std::int32_t value) {
    WriteInt32LE(Bytes.data() + SizeOffset, value);
}

std::int32_t TArchiveEntry::PackedSize() const {
    return ReadInt32LE(Bytes.data() + PackedSizeOffset);
}

void TArchiveEntry::SetPackedSize(std::int32_t value) {
    WriteInt32LE(Bytes.data() + PackedSizeOffset, value);
}

std::string TArchiveEntry::FullPath() const {
    // Path and name are joined with no separator between them.
    return Path() + Name();
}

TArchiveHeader MakeArchiveHeader(std::string_view comment) {
    TArchiveHeader header;
    header.SetSignature();
    header.SetSignatureSpare(0);
    header.SetComment(comment);
    return header;
}

TArchiveHeader ReadArchiveHeader(platform::FileStream& stream) {
    TArchiveHeader header;
    // The header is always read from the start of the file.
    stream.Seek(0);
    stream.Read(header.Bytes.data(), header.Bytes.size());
    return header;
}

bool SignatureMatches(const TArchiveHeader& header) {
    return header.Bytes[0] == kArchiveSignatureText.size() &&
           std::memcmp(header.Bytes.data() + 1, kArchiveSignatureText.data(),
                       kArchiveSignatureText.size()) == 0;
}

void WriteArchiveHeader(platform::FileStream& stream, const TArchiveHeader& header) {
    stream.Write(header.Bytes.data(), header.Bytes.size());
}

void WriteArchiveHeader(platform::FileStream& stream, std::string_view comment) {
    WriteArchiveHeader(stream, MakeArchiveHeader(comment));
}

std::size_t ReadArchiveEntry(platform::FileStream& stream, TArchiveEntry& entry) {
    return stream.Read(entry.Bytes.data(), entry.Bytes.size());
}

void WriteArchiveEntry(platform::FileStream& stream, const TArchiveEntry& entry) {
    stream.Write(entry.Bytes.data(), entry.Bytes.size());
}

void SkipMemberData(platform::FileStream& stream, std::int32_t packedSize) {
    // A negative size is refused as a read error rather than seeking backwards.
    if (packedSize < 0)
        throw platform::StreamReadError();
    stream.Seek(packedSize, platform::SeekFrom::Current);
}

void CopyMemberData(platform::FileStream& from, platform::FileStream& to, std::int32_t packedSize) {
    if (packedSize < 0)
        throw platform::StreamReadError();
    platform::CopyStreamBytes(from, to, packedSize);
}

namespace {

// One walk for both readers: `read` fills the record at a position and returns its length.
template <typename ReadRecord>
WalkResult Walk(std::int64_t size, TArchiveEntry& buffer, const MemberVisitor& visit,
                ReadRecord read) {
    WalkResult result;
    constexpr auto recordSize = static_cast<std::int64_t>(kArchiveEntrySize);
    // Positions start after the header and advance by one record plus its packed data; the walk
    // ends once a position reaches size.
    for (std::int64_t position = kFirstRecordPosition; position < size;) {
        const std::size_t got = read(position);
        ArchiveDamage damage = ArchiveDamage::None;
        const std::int64_t packed = buffer.PackedSize();
        // Example: at position 900 of a 1000-byte file, packed may be at most 100 - recordSize.
        // More than that is DataPastEnd, and a record shorter than its size is RecordCutShort.
        if (got < kArchiveEntrySize)
            damage = ArchiveDamage::RecordCutShort;
        else if (packed < 0)
            damage = ArchiveDamage::NegativePackedSize;
        else if (packed > size - position - recordSize)
            damage = ArchiveDamage::DataPastEnd;

        // The visitor sees every record, a damaged one included, before the walk stops; a refusal
        // returns Stopped with no damage recorded.
        if (!visit(position, buffer)) {
            result.Stopped = true;
            return result;
        }
        if (damage != ArchiveDamage::None) {
            result.Damage = damage;
            result.DamagePosition = position;
            return result;
        }
        position += recordSize + packed;
    }
    return result;
}

// Serves reads from a window of the file, refilled by one pread when a read falls outside.
// The window grows while the records lie close together, a few small members per block, and
// shrinks back to one small block where members' data stands between the records: the data is
// skipped, never read.
class ReadAhead {
public:
    explicit ReadAhead(const platform::FileStream& stream, std::int64_t base = 0)
        : m_stream(stream), m_base(base), m_data(kMaxWindow) {}

    // Copies up to n bytes at position; bytes past the end of the file are not touched.
    std::size_t Read(std::int64_t position, std::uint8_t* out, std::size_t n) {
        if (position < m_start || position + static_cast<std::int64_t>(n) > m_start + m_length) {
            // Each block may read as much as the records of the last one would have at most.
            m_window = std::clamp<std::size_t>(m_served * kMinWindow, kMinWindow, kMaxWindow);
            m_served = 0;
            m_start = position;
            m_length = static_cast<std::int64_t>(
                m_stream.ReadAt(m_base + position, m_data.data(), std::max(m_window, n)));
        }
        ++m_served;
        const std::int64_t available = m_start + m_length - position;
        // A position at or past the loaded end yields 0 bytes, which Walk reports as
        // RecordCutShort.
        const std::size_t got = available <= 0 ? 0
                                               : static_cast<std::size_t>(std::min<std::int64_t>(
                                                     available, static_cast<std::int64_t>(n)));
        std::memcpy(out, m_data.data() + (position - m_start), got);
        return got;
    }

private:
    static constexpr std::size_t kMinWindow = 4 * 1024;
    static constexpr std::size_t kMaxWindow = 64 * 1024;
    const platform::FileStream& m_stream;
    // Positions are relative to m_base, so WalkRecordsIn can walk a region that starts at start.
    const std::int64_t m_base;
    std::vector<std::uint8_t> m_data;
    std::int64_t m_start = 0;
    std::int64_t m_length = 0;
    std::size_t m_window = kMinWindow;
    std::size_t m_served = 0;
};

} // namespace

WalkResult WalkMembers(platform::FileStream& stream, TArchiveEntry& buffer,
                       const MemberVisitor& visit) {
    // The stream is left just past the record when visit runs, so the visitor can read or skip the
    // member's data there; each read seeks anew.
    return Walk(stream.Size(), buffer, visit, [&](std::int64_t position) {
        stream.Seek(position);
        return ReadArchiveEntry(stream, buffer);
    });
}

WalkResult WalkRecords(platform::FileStream& stream, TArchiveEntry& buffer,
                       const MemberVisitor& visit) {
    ReadAhead ahead(stream);
    return Walk(stream.Size(), buffer, visit, [&](std::int64_t position) {
        return ahead.Read(position, buffer.Bytes.data(), kArchiveEntrySize);
    });
}

WalkResult WalkRecordsIn(const platform::FileStream& stream, std::int64_t start, std::int64_t end,
                         TArchiveEntry& buffer, const MemberVisitor& visit) {
    ReadAhead ahead(stream, start);
    // The size passed is end - start, so the walk begins kFirstRecordPosition bytes after start
    // and stops at end.
    return Walk(end - start, buffer, visit, [&](std::int64_t position) {
        return ahead.Read(position, buffer.Bytes.data(), kArchiveEntrySize);
    });
}

MemberLookup FindMember(platform::FileStream& stream, std::optional<std::int64_t> position,
                        std::string_view fullPath, TArchiveEntry& entry) {
    // A missing position is reported apart from a failed match.
    if (!position)
        return MemberLookup::NoPosition;
    // Only a whole record after the header can be a member.
    if (*position < kFirstRecordPosition ||
        *position > stream.Size() - static_cast<std::int64_t>(kArchiveEntrySize))
        return MemberLookup::NotFound;
    stream.Seek(*position);
    if (ReadArchiveEntry(stream, entry) < kArchiveEntrySize)
        return MemberLookup::NotFound;
    // The full path must match exactly, byte for byte.
    return entry.FullPath() == fullPath ? MemberLookup::Found : MemberLookup::NotFound;
}
