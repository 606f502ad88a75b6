/*
 * Checks the archive format routines against exact byte offsets: archives are built with
 * WriteArchiveHeader and WriteArchiveEntry, then read back raw with At and Int32At, or through
 * ReadArchiveHeader, WalkMembers and FindMember. The local WriteArchive reuses a single
 * TArchiveEntry for all members, so a field that a later member fills only partly keeps the
 * earlier member's tail, which the cut-record test relies on. Walk collects the position and full
 * path of each record visited, and damage is read from the returned WalkResult. Positions in the
 * tests are sums of the 102-byte header, 416-byte records and each member's data length.
 */
#include "engine/ArchiveFormat.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"

#include <cerrno>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

using platform::FileStream;
using platform::OpenMode;

namespace {

// The leading byte 0x11 is 17, the length of the text after it.
const std::string kSignature = std::string(1, '\x11') + "[File Vandrel V1]";

struct Member {
    std::string Path;
    std::string Name;
    std::string Data;
    std::int32_t PackedSize; // as stored; differs from Data.size() only in damaged fixtures
};

// PackedSize matches the data length here; the damaged fixtures change it afterwards.
Member M(std::string path, std::string name, std::string data) {
    const auto n = static_cast<std::int32_t>(data.size());
    return {std::move(path), std::move(name), std::move(data), n};
}

// Writes an archive through the format's own writers and returns its path.
std::string WriteArchive(const TempFolder& dir, const std::vector<Member>& members,
                         const std::string& comment = "Sauvegarde") {
    const std::string path = dir / "test.qmz";
    FileStream out(path, OpenMode::Create);
    WriteArchiveHeader(out, comment);
    // A single entry is filled in for each member in turn, and setters leave the bytes beyond a
    // shorter text in place.
    TArchiveEntry entry;
    for (const Member& m : members) {
        entry.SetName(m.Name);
        entry.SetPath(m.Path);
        // All members carry the same FileDate, which none of the tests check.
        entry.SetFileDate(0x5A2B6C3D);
        entry.SetTypeName("Document texte");
        // Size is three times the data length, so it differs from PackedSize whenever there is
        // data.
        entry.SetSize(static_cast<std::int32_t>(m.Data.size() * 3));
        entry.SetPackedSize(m.PackedSize);
        WriteArchiveEntry(out, entry);
        // The data follows its record directly; a changed PackedSize makes the record disagree
        // with these bytes.
        out.Write(m.Data.data(), m.Data.size());
    }
    return path;
}

struct Visit {
    std::int64_t Position;
    std::string FullPath;
};

// A stream and entry buffer of its own; the visitor always returns true, so the walk ends only at
// the file's end or at damage.
WalkResult Walk(const std::string& path, std::vector<Visit>& visits) {
    FileStream in(path, OpenMode::Read);
    TArchiveEntry buffer;
    return WalkMembers(in, buffer, [&](std::int64_t position, const TArchiveEntry& e) {
        visits.push_back({position, e.FullPath()});
        return true;
    });
}

std::uint8_t At(const std::string& bytes, std::size_t offset) {
    return static_cast<std::uint8_t>(bytes.at(offset));
}

// Little-endian: the first byte is the lowest.
std::int32_t Int32At(const std::string& bytes, std::size_t offset) {
    return static_cast<std::int32_t>(
        std::uint32_t(At(bytes, offset)) | std::uint32_t(At(bytes, offset + 1)) << 8 |
        std::uint32_t(At(bytes, offset + 2)) << 16 | std::uint32_t(At(bytes, offset + 3)) << 24);
}

} // namespace

TEST(ArchiveFormat, HeaderAndRecordLandAtTheirByteOffsets) {
    TempFolder dir;
    const std::string path = dir / "a.qmz";
    {
        FileStream out(path, OpenMode::Create);
        WriteArchiveHeader(out, "Mon commentaire");
        TArchiveEntry entry;
        entry.SetName("lettre.txt");
        entry.SetPath("/home/u/docs/");
        entry.SetFileDate(-2);
        entry.SetTypeName("Texte");
        entry.SetSize(0x01020304);
        entry.SetPackedSize(3);
        WriteArchiveEntry(out, entry);
        out.Write("\x1F\x8B\x08", 3);
    }
    const std::string b = ReadWholeFile(path);
    // One header, one record and the three data bytes, with nothing in between.
    ASSERT_EQ(b.size(), 102u + 416u + 3u);

    EXPECT_EQ(b.substr(0, 18), kSignature);
    // Byte 18, between the signature and the comment, stays zero.
    EXPECT_EQ(At(b, 18), 0);
    EXPECT_EQ(At(b, 19), 15);
    EXPECT_EQ(b.substr(20, 15), "Mon commentaire");

    const std::size_t r = 102;
    EXPECT_EQ(At(b, r + 0), 10);
    EXPECT_EQ(b.substr(r + 1, 10), "lettre.txt");
    EXPECT_EQ(At(b, r + 101), 13);
    EXPECT_EQ(b.substr(r + 102, 13), "/home/u/docs/");
    // -2 is stored lowest byte first as FE FF FF FF.
    EXPECT_EQ(b.substr(r + 352, 4), std::string("\xFE\xFF\xFF\xFF", 4));
    EXPECT_EQ(At(b, r + 356), 5);
    EXPECT_EQ(b.substr(r + 357, 5), "Texte");
    // Byte 407, after the 50-byte type field, stays zero.
    EXPECT_EQ(At(b, r + 407), 0);
    // 0x01020304 is stored lowest byte first.
    EXPECT_EQ(b.substr(r + 408, 4), std::string("\x04\x03\x02\x01", 4));
    EXPECT_EQ(Int32At(b, r + 412), 3);
    EXPECT_EQ(b.substr(r + 416), "\x1F\x8B\x08");
}

TEST(ArchiveFormat, FieldsReadBackFromRawBytes) {
    TArchiveEntry e;
    const std::string name = "x.bin";
    // Byte 100 lies beyond the five-byte length, so Name() must not include it.
    e.Bytes[100] = 'Z'; // last byte of the Name field, past the text
    e.Bytes[0] = static_cast<std::uint8_t>(name.size());
    std::copy(name.begin(), name.end(), e.Bytes.begin() + 1);
    const std::uint8_t packed[4] = {0x00, 0x00, 0x00, 0x80};
    // Only the top bit of the highest byte is set, which reads back as INT32_MIN.
    std::copy(packed, packed + 4, e.Bytes.begin() + 412);

    EXPECT_EQ(e.Name(), "x.bin");
    EXPECT_EQ(e.PackedSize(), INT32_MIN);
    EXPECT_EQ(e.Path(), "");
    // With an empty path the full path is the name alone.
    EXPECT_EQ(e.FullPath(), "x.bin");

    // A damaged length byte never reads past its field.
    e.Bytes[356] = 255;
    // A length byte of 255 is clamped to the type name's capacity.
    EXPECT_EQ(e.TypeName().size(), TArchiveEntry::TypeNameCapacity);

    // A shorter text leaves the old tail in place, as the format allows.
    e.SetName("lettre-longue.txt");
    e.SetName("ab");
    EXPECT_EQ(e.Name(), "ab");
    // Bytes[3] is the third letter of the longer name, 't', left behind because SetName writes
    // only the length byte and the new text.
    EXPECT_EQ(e.Bytes[3], 't');
}

TEST(ArchiveFormat, SignatureTest) {
    const std::string comment = std::string(1, '\x05') + "Notes";
    const struct {
        const char* what;
        std::string bytes;
        bool passes;
        std::string comment;
    } cases[] = {
        {"empty file", "", false, ""},
        {"17 bytes", kSignature.substr(0, 17), false, ""},
        {"first byte 18", std::string(1, '\x12') + "[File Vandrel V1]", false, ""},
        {"letter case differs", std::string(1, '\x11') + "[file vandrel v1]", false, ""},
        {"exactly 18 bytes", kSignature, true, ""},
        {"comment cut by the file end", kSignature + '\x07' + comment.substr(0, 4), true,
         std::string("Not\0\0", 5)},
        {"102 bytes", kSignature + '\xAA' + comment + std::string(102 - 25, 'q'), true, "Notes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        FileStream in(dir.write("f.qmz", c.bytes), OpenMode::Read);
        // The header is read from offset 0 even when the stream stands elsewhere, as the comment
        // in the 102-byte case shows.
        in.Seek(40);
        const TArchiveHeader header = ReadArchiveHeader(in);
        EXPECT_EQ(SignatureMatches(header), c.passes);
        // In the cut case byte 18 holds 7, byte 19 holds the comment length 5, and only "Not"
        // follows before the file ends; the missing bytes read as zero, so the comment is "Not"
        // plus two NULs.
        if (c.passes) {
            EXPECT_EQ(header.Comment(), c.comment);
        }
        // Bytes past a short file's end must read as zero.
        for (std::size_t i = c.bytes.size(); i < kArchiveHeaderSize; ++i)
            ASSERT_EQ(header.Bytes[i], 0) << "byte " << i;

        std::vector<Visit> visits;
        // A file no longer than the header holds no records, and the walk reports no damage for
        // it, even when the signature does not match.
        EXPECT_FALSE(Walk(dir / "f.qmz", visits).Damaged());
        EXPECT_TRUE(visits.empty());
    }
}

TEST(ArchiveFormat, CommentIsCutTo82Bytes) {
    const struct {
        std::string comment;
        std::string stored;
    } cases[] = {
        {std::string(82, 'c'), std::string(82, 'c')},
        {std::string(83, 'c'), std::string(82, 'c')},
        {std::string(200, 'c'), std::string(82, 'c')},
        // "é" at bytes 81-82 would be split: it goes whole.
        {std::string(81, 'c') + "\xC3\xA9", std::string(81, 'c')},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = dir / "h.qmz";
        {
            FileStream out(path, OpenMode::Create);
            WriteArchiveHeader(out, c.comment);
        }
        const std::string bytes = ReadWholeFile(path);
        // The file is exactly one header long whatever the length of the comment.
        ASSERT_EQ(bytes.size(), kArchiveHeaderSize);
        FileStream in(path, OpenMode::Read);
        EXPECT_EQ(ReadArchiveHeader(in).Comment(), c.stored);
    }
}

TEST(ArchiveFormat, HeaderRewriteKeepsTheBytesItDoesNotSet) {
    TArchiveHeader header;
    // The fill with 0x55 makes any byte the setters leave alone visible.
    header.Bytes.fill(0x55);
    header.SetSignature();
    header.SetComment("court");
    EXPECT_TRUE(SignatureMatches(header));
    // SetSignature leaves byte 18 untouched.
    EXPECT_EQ(header.SignatureSpare(), 0x55);
    // The byte just after the five comment bytes keeps its fill, so SetComment writes only the
    // length and the text.
    EXPECT_EQ(header.Bytes[19 + 1 + 5], 0x55);
    EXPECT_EQ(header.Comment(), "court");
}

TEST(ArchiveFormat, Utf8CutNeverSplitsASequence) {
    const struct {
        std::string text;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abcdef", 3, "abc"},
        {"ab\xC3\xA9", 3, "ab"},         // 2-byte sequence across the cut
        {"ab\xC3\xA9", 4, "ab\xC3\xA9"}, // fits exactly
        {"a\xE2\x82\xAC", 2, "a"},       // euro sign, cut after its lead byte
        {"a\xE2\x82\xAC", 3, "a"},       // and inside it
        {"a\xF0\x9F\x98\x80z", 4, "a"},  // 4-byte sequence
        {"a\xF0\x9F\x98\x80z", 5, "a\xF0\x9F\x98\x80"},
        {"\xE9t\xE9\xE9", 3, "\xE9t\xE9"},       // Windows-1252 bytes are single characters
        {"ab\x80\x80\x80\x80", 4, "ab\x80\x80"}, // stray continuation bytes
        {"\xC3\xA9", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(std::string(CutUtf8(c.text, c.max)), c.expected);
    }

    // The field setters cut with the same rule: 99 bytes plus the two of é exceed 100, so é is
    // dropped; 48 plus the three bytes of the euro sign exceed 50; the path stops at 250.
    TArchiveEntry e;
    e.SetName(std::string(99, 'n') + "\xC3\xA9");
    EXPECT_EQ(e.Name(), std::string(99, 'n'));
    e.SetPath(std::string(300, 'p'));
    EXPECT_EQ(e.Path().size(), 250u);
    e.SetTypeName(std::string(48, 't') + "\xE2\x82\xAC");
    EXPECT_EQ(e.TypeName(), std::string(48, 't'));
}

TEST(ArchiveFormat, WalkVisitsEveryMemberAtItsRecordPosition) {
    TempFolder dir;
    const std::string path =
        WriteArchive(dir, {M("/a/", "un.txt", std::string(30, '1')), M("/b/", "deux.txt", ""),
                           M("/c/", "trois.txt", std::string(7, '3'))});
    std::vector<Visit> visits;
    const WalkResult result = Walk(path, visits);
    EXPECT_FALSE(result.Damaged());
    EXPECT_FALSE(result.Stopped);
    ASSERT_EQ(visits.size(), 3u);
    // Each position is where a record starts: 102, then 102 + 416 + 30 = 548, then 548 + 416 + 0 =
    // 964.
    EXPECT_EQ(visits[0].Position, 102);
    EXPECT_EQ(visits[1].Position, 102 + 416 + 30);
    EXPECT_EQ(visits[2].Position, 102 + 416 + 30 + 416);
    EXPECT_EQ(visits[2].FullPath, "/c/trois.txt");
}

TEST(ArchiveFormat, VisitorMayReadTheDataOrStopTheWalk) {
    TempFolder dir;
    const std::string path = WriteArchive(
        dir, {M("/a/", "un", "premier"), M("/a/", "deux", "second"), M("/a/", "trois", "x")});
    FileStream in(path, OpenMode::Read);
    TArchiveEntry buffer;
    std::vector<std::string> copies;
    // The visitor copies the member's data from the walk's own stream.
    const WalkResult result = WalkMembers(in, buffer, [&](std::int64_t, const TArchiveEntry& e) {
        const std::string out = dir / ("copy-" + e.Name());
        {
            FileStream to(out, OpenMode::Create);
            CopyMemberData(in, to, e.PackedSize());
        }
        copies.push_back(ReadWholeFile(out));
        // Returns false once two copies exist, so the third member is never visited and Stopped is
        // set.
        return copies.size() < 2;
    });
    EXPECT_TRUE(result.Stopped);
    EXPECT_EQ(copies, (std::vector<std::string>{"premier", "second"}));
}

TEST(ArchiveFormat, DamagedArchiveEndsTheWalk) {
    // The second record starts at 102 + 416 + 5 = 523.
    const std::int64_t second = 102 + 416 + 5;
    const struct {
        const char* what;
        std::int32_t packedSize; // of the second of three members
        ArchiveDamage damage;
    } cases[] = {
        {"negative PackedSize", -1, ArchiveDamage::NegativePackedSize},
        {"PackedSize of minus one record", -416, ArchiveDamage::NegativePackedSize},
        {"most negative PackedSize", INT32_MIN, ArchiveDamage::NegativePackedSize},
        {"PackedSize past the end", 0x7FFFFFFF, ArchiveDamage::DataPastEnd},
        {"PackedSize one byte too long", 4 + 416 + 6 + 1, ArchiveDamage::DataPastEnd},
        {"PackedSize reaching the end exactly", 4 + 416 + 6, ArchiveDamage::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder dir;
        Member damaged = M("/b/", "deux", "dddd");
        damaged.PackedSize = c.packedSize;
        const std::string path =
            WriteArchive(dir, {M("/a/", "un", "uuuuu"), damaged, M("/c/", "trois", "tttttt")});
        std::vector<Visit> visits;
        const WalkResult result = Walk(path, visits);
        EXPECT_EQ(result.Damage, c.damage);
        EXPECT_EQ(result.DamagePosition, c.damage == ArchiveDamage::None ? -1 : second);
        // The damaged record is still visited before its data is checked, so there are always two
        // visits, and with a PackedSize of 426 the third member is never reached.
        ASSERT_EQ(visits.size(), 2u);
        EXPECT_EQ(visits[1].FullPath, "/b/deux");
    }
}

TEST(ArchiveFormat, RecordCutShortIsYieldedWithTheEarlierTailThenEndsTheWalk) {
    TempFolder dir;
    std::string bytes = ReadWholeFile(
        WriteArchive(dir, {M("/premier/dossier/", "un", "data"), M("/z/", "deux", "")}));
    const std::size_t second = 102 + 416 + 4;
    // The second record starts at 522; keeping 101 of its bytes leaves the length byte and the
    // 100-byte name field.
    bytes.resize(second + 101); // the second record keeps its Name field only
    const std::string path = dir.write("cut.qmz", bytes);

    std::vector<Visit> visits;
    const WalkResult result = Walk(path, visits);
    EXPECT_EQ(result.Damage, ArchiveDamage::RecordCutShort);
    EXPECT_EQ(result.DamagePosition, static_cast<std::int64_t>(second));
    ASSERT_EQ(visits.size(), 2u);
    // The path comes from the first record, left in the reused entry buffer because the cut record
    // supplied only its name.
    EXPECT_EQ(visits[1].FullPath, "/premier/dossier/deux");
}

TEST(ArchiveFormat, StraightAccessAcceptsOnlyTheRowsOwnRecord) {
    TempFolder dir;
    const std::string path =
        WriteArchive(dir, {M("/a/", "x.txt", "AAAA"), M("/b/", "x.txt", "BBBBBB")});
    const std::int64_t second = 102 + 416 + 4;
    FileStream in(path, OpenMode::Read);
    TArchiveEntry entry;

    // Found leaves the stream at the start of the member's data, as the read that follows shows.
    ASSERT_EQ(FindMember(in, second, "/b/x.txt", entry), MemberLookup::Found);
    EXPECT_EQ(entry.Path(), "/b/");
    std::string data(static_cast<std::size_t>(entry.PackedSize()), '\0');
    in.ReadExact(data.data(), data.size());
    EXPECT_EQ(data, "BBBBBB");

    EXPECT_EQ(FindMember(in, 102, "/a/x.txt", entry), MemberLookup::Found);
    EXPECT_EQ(FindMember(in, 102, "/b/x.txt", entry), MemberLookup::NotFound);
    // The position and the full path must both belong to the same record.
    EXPECT_EQ(FindMember(in, second, "/a/x.txt", entry), MemberLookup::NotFound);
    // Names that differ only in case are two files here.
    EXPECT_EQ(FindMember(in, 102, "/A/x.txt", entry), MemberLookup::NotFound);
    EXPECT_EQ(FindMember(in, 102, "/a/X.txt", entry), MemberLookup::NotFound);
}

TEST(ArchiveFormat, StraightAccessRefusesBadPositions) {
    TempFolder dir;
    const std::string path = WriteArchive(dir, {M("/a/", "x", "1234")});
    const std::int64_t size = 102 + 416 + 4;
    const struct {
        std::optional<std::int64_t> position;
        MemberLookup expected;
    } cases[] = {
        {std::nullopt, MemberLookup::NoPosition},
        {-102, MemberLookup::NotFound},
        {0, MemberLookup::NotFound},
        {19, MemberLookup::NotFound},
        {101, MemberLookup::NotFound},
        {size, MemberLookup::NotFound},
        {size - 415, MemberLookup::NotFound}, // no whole record fits
        {INT64_MAX, MemberLookup::NotFound},
        {INT64_MIN, MemberLookup::NotFound},
        {102, MemberLookup::Found},
    };
    FileStream in(path, OpenMode::Read);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position ? std::to_string(*c.position) : "none");
        TArchiveEntry entry;
        EXPECT_EQ(FindMember(in, c.position, "/a/x", entry), c.expected);
    }
}

TEST(ArchiveFormat, MemberDataCopyAndSkip) {
    TempFolder dir;
    const std::string src = dir.write("src", "0123456789");
    FileStream in(src, OpenMode::Read);
    {
        FileStream out(dir / "out", OpenMode::Create);
        in.Seek(2);
        // Copies bytes 2 to 6, "23456", leaving the stream at 7.
        CopyMemberData(in, out, 5);
        EXPECT_EQ(in.Position(), 7);
        // A count of zero copies nothing.
        CopyMemberData(in, out, 0);
    }
    EXPECT_EQ(ReadWholeFile(dir / "out"), "23456");

    in.Seek(1);
    SkipMemberData(in, 4);
    EXPECT_EQ(in.Position(), 5);
    // A negative count is a read error.
    EXPECT_THROW(SkipMemberData(in, -1), platform::StreamReadError);

    FileStream out(dir / "out2", OpenMode::Create);
    in.Seek(6);
    // Five bytes from offset 6 would need 11 bytes, but the file holds 10.
    EXPECT_THROW(CopyMemberData(in, out, 5), platform::StreamReadError);
    in.Seek(0);
    EXPECT_THROW(CopyMemberData(in, out, -3), platform::StreamReadError);
}

TEST(ArchiveFormat, ShortRecordWriteIsAnError) {
    TempFolder dir;
    platform::SetWriteFaultHook([](const std::string&, std::int64_t offset, std::size_t n) {
        // Writes that would end past byte 300 fail with ENOSPC; the 102-byte header fits, but the
        // record would end at 518.
        return offset + static_cast<std::int64_t>(n) > 300 ? ENOSPC : 0;
    });
    FileStream out(dir / "full.qmz", OpenMode::Create);
    WriteArchiveHeader(out, "x");
    EXPECT_THROW(WriteArchiveEntry(out, TArchiveEntry()), platform::StreamWriteError);
    // The hook is cleared so that later writes behave normally.
    platform::SetWriteFaultHook({});
}

TEST(ArchiveFormat, SizeLimits) {
    EXPECT_TRUE(FitsSizeField(0));
    EXPECT_TRUE(FitsSizeField(0x7FFFFFFF));
    // One past INT32_MAX does not fit the 32-bit field.
    EXPECT_FALSE(FitsSizeField(0x80000000LL));
    EXPECT_FALSE(FitsSizeField(-1));

    // 102 + 416 + room is exactly INT32_MAX, so room fits and room + 1 does not.
    const std::int64_t room = 0x7FFFFFFFLL - 102 - 416;
    EXPECT_TRUE(MemberFitsArchive(102, room));
    EXPECT_FALSE(MemberFitsArchive(102, room + 1));
    // A record alone would take the end past INT32_MAX.
    EXPECT_FALSE(MemberFitsArchive(0x7FFFFFFF, 0));
    EXPECT_FALSE(MemberFitsArchive(102, -1));
}
