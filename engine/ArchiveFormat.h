#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class FileStream;
}

// Byte layout of a .qmz archive: a 102-byte header, then per member a 416-byte entry record
// followed by PackedSize bytes of gzip data. No count, no index, no trailer.

inline constexpr std::size_t kArchiveHeaderSize = 102;
inline constexpr std::size_t kArchiveEntrySize = 416;
// Record position of the first member, right after the header.
inline constexpr std::int64_t kFirstRecordPosition = 102;

inline constexpr std::string_view kArchiveSignatureText = "[File Vandrel V1]";

inline constexpr std::string_view kMsgIncompatibleArchive =
    "fichier non compatible avec cette version du programme";

// Sizes and offsets live in signed 32-bit fields; the archive itself must stay addressable by
// a signed 32-bit record position.
inline constexpr std::int64_t kMaxFieldValue = 0x7FFFFFFF;
inline constexpr std::int64_t kMaxArchiveSize = 0x7FFFFFFF;

// A size that can be stored in Size or PackedSize.
constexpr bool FitsSizeField(std::int64_t size) {
    return size >= 0 && size <= kMaxFieldValue;
}
// Whether an archive of archiveSize bytes, grown by one more member of packedSize bytes of
// data, stays within the format.
constexpr bool MemberFitsArchive(std::int64_t archiveSize, std::int64_t packedSize) {
    return archiveSize >= 0 && FitsSizeField(packedSize) &&
           archiveSize <=
               kMaxArchiveSize - static_cast<std::int64_t>(kArchiveEntrySize) - packedSize;
}

// The text cut to at most maxBytes bytes, never inside a UTF-8 sequence. Bytes that form no valid
// sequence (text from another code page) count as single characters.
std::string_view CutUtf8(std::string_view text, std::size_t maxBytes);

// A short string field: one length byte, then up to `capacity` bytes. Reading never goes past
// the field, even when a damaged length byte claims more.
std::string ReadShortString(const std::uint8_t* field, std::size_t capacity);
// Sets the length byte and the characters; the bytes after them keep what they held.
void WriteShortString(std::uint8_t* field, std::size_t capacity, std::string_view text);

std::int32_t ReadInt32LE(const std::uint8_t* p);
void WriteInt32LE(std::uint8_t* p, std::int32_t value);

// The first 102 bytes of an archive.
class TArchiveHeader {
public:
    static constexpr std::size_t SignatureOffset = 0;
    static constexpr std::size_t SignatureCapacity = 18;
    static constexpr std::size_t CommentOffset = 19;
    static constexpr std::size_t CommentCapacity = 82;

    std::string Signature() const;
    // Bytes 0 to 17: the length byte 17 and the signature text. Byte 18 is left alone.
    void SetSignature();
    // Byte 18, past the signature text.
    std::uint8_t SignatureSpare() const { return Bytes[18]; }
    void SetSignatureSpare(std::uint8_t value) { Bytes[18] = value; }

    std::string Comment() const;
    // Cut to 82 bytes; the rest of the field is not touched.
    void SetComment(std::string_view text);

    std::array<std::uint8_t, kArchiveHeaderSize> Bytes{};
};

// The record in front of each member's data.
class TArchiveEntry {
public:
    static constexpr std::size_t NameOffset = 0;
    static constexpr std::size_t NameCapacity = 100;
    static constexpr std::size_t PathOffset = 101;
    static constexpr std::size_t PathCapacity = 250;
    static constexpr std::size_t FileDateOffset = 352;
    static constexpr std::size_t TypeNameOffset = 356;
    static constexpr std::size_t TypeNameCapacity = 50;
    static constexpr std::size_t FillerOffset = 407;
    static constexpr std::size_t SizeOffset = 408;
    static constexpr std::size_t PackedSizeOffset = 412;

    std::string Name() const;
    void SetName(std::string_view text);
    // Folder ending in "/".
    std::string Path() const;
    void SetPath(std::string_view text);
    // Packed MS-DOS local date and time.
    std::int32_t FileDate() const;
    void SetFileDate(std::int32_t value);
    std::string TypeName() const;
    void SetTypeName(std::string_view text);
    std::uint8_t Filler() const { return Bytes[FillerOffset]; }
    void SetFiller(std::uint8_t value) { Bytes[FillerOffset] = value; }
    std::int32_t Size() const;
    void SetSize(std::int32_t value);
    std::int32_t PackedSize() const;
    void SetPackedSize(std::int32_t value);

    // Path followed directly by Name.
    std::string FullPath() const;

    std::array<std::uint8_t, kArchiveEntrySize> Bytes{};
};

// The header built from scratch: signature, byte 18 at 0, the comment cut to 82 bytes.
TArchiveHeader MakeArchiveHeader(std::string_view comment);

// Seeks to 0 and reads up to 102 bytes; bytes past the end of a short file are 0.
TArchiveHeader ReadArchiveHeader(platform::FileStream& stream);
// Bytes 0 to 17 equal the signature constant, letter case included.
bool SignatureMatches(const TArchiveHeader& header);
// Writes the 102 bytes at the stream's position.
void WriteArchiveHeader(platform::FileStream& stream, const TArchiveHeader& header);
void WriteArchiveHeader(platform::FileStream& stream, std::string_view comment);

// Reads up to 416 bytes into entry and returns how many came; the bytes not read keep their
// earlier content. The stream then stands at the member's data.
std::size_t ReadArchiveEntry(platform::FileStream& stream, TArchiveEntry& entry);
// Writes the 416 bytes; a short write raises StreamWriteError.
void WriteArchiveEntry(platform::FileStream& stream, const TArchiveEntry& entry);
// Moves past a member's data. A negative size is a damaged record: StreamReadError.
void SkipMemberData(platform::FileStream& stream, std::int32_t packedSize);
// Copies exactly packedSize bytes of member data; StreamReadError when the source ends first
// or the size is negative.
void CopyMemberData(platform::FileStream& from, platform::FileStream& to, std::int32_t packedSize);

// Why a walk ended before the end of the file.
enum class ArchiveDamage {
    None,
    RecordCutShort,     // the file ends inside a record
    NegativePackedSize, // the record would lead backwards
    DataPastEnd,        // the record's data would run past the end of the file
};

struct WalkResult {
    ArchiveDamage Damage = ArchiveDamage::None;
    // Record position of the damaged record; -1 when none.
    std::int64_t DamagePosition = -1;
    // The visitor asked to stop.
    bool Stopped = false;

    bool Damaged() const { return Damage != ArchiveDamage::None; }
};

// Receives the record position and the record; returns false to stop the walk. It may read
// the member's data: the walk seeks to the next record by itself.
using MemberVisitor = std::function<bool(std::int64_t position, const TArchiveEntry& entry)>;

// Walks the members from position 102 to the end of the file, reading each record into
// `buffer` (so a record cut short keeps the earlier bytes in its tail). A damaged record is
// still handed to the visitor, then the walk ends and reports it: it never loops and never
// seeks outside the file.
WalkResult WalkMembers(platform::FileStream& stream, TArchiveEntry& buffer,
                       const MemberVisitor& visit);
// The same walk for visitors that only look at the records: it reads ahead in large blocks
// and leaves the stream's position alone, so the visitor must not rely on it.
WalkResult WalkRecords(platform::FileStream& stream, TArchiveEntry& buffer,
                       const MemberVisitor& visit);
// The same walk of an archive that lies at [start, end) of a larger file (a self-extractor);
// positions are counted from start.
WalkResult WalkRecordsIn(const platform::FileStream& stream, std::int64_t start, std::int64_t end,
                         TArchiveEntry& buffer, const MemberVisitor& visit);

enum class MemberLookup {
    NoPosition, // no position: the row has no member
    NotFound,   // the position is out of the file or the record there is another file
    Found,      // entry holds the record; the stream stands at its data
};

// Goes straight to the member whose record lies at `position`, and accepts it only when its
// Path + Name equals fullPath exactly (file names are case-sensitive here).
MemberLookup FindMember(platform::FileStream& stream, std::optional<std::int64_t> position,
                        std::string_view fullPath, TArchiveEntry& entry);
