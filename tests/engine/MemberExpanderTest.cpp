/*
 * Tests TMemberExpander, which takes the bytes at a given offset and packed size in an archive
 * file and writes them to a destination stream. Bytes that begin with a gzip magic are expanded,
 * and other bytes are copied unchanged. ExpandStored places the data between other archive bytes,
 * runs one Expand, closes the output and reads it back, so each case only states its data and the
 * expected bytes or return code. Expand returns 0 on success, 101 for damaged data or a range
 * outside the file, and 102 when the destination refuses a write, keeping the errno in WriteError.
 * One expander may serve several members of the same file in any order, and a TGzip passed to
 * Expand receives progress events.
 */
#include "engine/MemberExpander.h"

#include "common/GzipFixture.h"
#include "common/GzipMembers.h"
#include "common/TempDir.h"
#include "engine/Gzip.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

// A linear congruential step makes the same seed give the same bytes on every run. Each byte takes
// bits 16 to 23 of the state, so the bytes barely compress and a gzip of them stays about as large
// as the input.
std::string Noise(std::size_t n, unsigned seed = 3) {
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return s;
}

// The member's data lies between other bytes of the archive, which must neither be taken in
// nor make the expansion fail.
constexpr char kBefore[] = "record bytes before the data";
// kAfter starts with the gzip magic 1F 8B, so an expander that read beyond the packed size would
// take it for another member instead of stopping.
constexpr char kAfter[] = "\x1F\x8B the next record";

class MemberExpanderTest : public ::testing::Test {
protected:
    // Expands data stored between kBefore and kAfter; the code, out holding what was written.
    int ExpandStored(const std::string& data, std::string& out,
                     std::optional<std::int64_t> packedSize = std::nullopt,
                     TGzip* progress = nullptr) {
        // The literals' terminating nulls are not written, so the data starts at sizeof kBefore -
        // 1 and kAfter follows it directly.
        const std::string archive = tmp.write("archive", kBefore + data + kAfter);
        platform::FileStream in(archive, platform::OpenMode::Read);
        platform::FileStream dest(tmp / "out", platform::OpenMode::Create);
        TMemberExpander expander(in);
        // The packed size defaults to the data's length; tests of bad ranges pass a larger or
        // negative one instead.
        const int code = expander.Expand(
            static_cast<std::int64_t>(sizeof kBefore - 1),
            packedSize.value_or(static_cast<std::int64_t>(data.size())), dest, progress);
        // Closing dest before reading the file back puts all written bytes in it.
        dest.Close();
        out = ReadWholeFile(tmp / "out");
        return code;
    }

    TempFolder tmp;
};

TEST_F(MemberExpanderTest, ValidDataExpandsAsTheGzipReaderDid) {
    const std::string text = "Bonjour, voici le contenu du fichier.\n";
    // 700 KiB of noise plus 300 KiB of 'a' gives 1,024,000 bytes whose gzip stays large, so both
    // the packed and the expanded side exceed the read window and the output buffer.
    const std::string big = Noise(700 * 1024) + std::string(300 * 1024, 'a');
    const struct {
        const char* what;
        std::string data;
        std::string expected;
    } cases[] = {
        {"zlib's own gzip", GzipOf(text), text},
        {"no data at all", "", ""},
        {"gzip of nothing", GzipOf(""), ""},
        {"file name", GzipWith({.name = "lettre.txt"}, text), text},
        {"comment", GzipWith({.comment = "une remarque"}, text), text},
        {"extra field", GzipWith({.extra = std::string("AB\x04\0wxyz", 8)}, text), text},
        {"header CRC", GzipWith({.headerCrc = true}, text), text},
        {"every field", GzipWith({"ex", "nom", "remarque", true}, text), text},
        {"longest extra field", GzipWith({.extra = Noise(65535)}, text), text},
        {"members one after another", GzipOf("premier ") + GzipWith({.name = "b"}, "second"),
         "premier second"},
        {"bytes after the last member", GzipOf(text) + "not a gzip header", text},
        {"one byte of a magic after the last member", GzipOf(text) + "\x1F", text},
        {"larger than the read window and the output buffer", GzipOf(big), big},
        // Data that does not begin with 1F 8B is delivered unchanged.
        {"not gzip data", "plain text, stored as it is", "plain text, stored as it is"},
        {"a single byte", "\x1F", "\x1F"},
        {"a second magic byte changed", WithByte(GzipOf(text), 1, '\x8C'),
         WithByte(GzipOf(text), 1, '\x8C')},
        {"plain data larger than the read window", big, big},
    };
    // Every case rewrites the same archive and out files in tmp.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(ExpandStored(c.data, out), 0);
        EXPECT_EQ(out, c.expected);
    }
}

TEST_F(MemberExpanderTest, DamagedDataIsRefused) {
    const std::string text = "le contenu attendu, assez long pour un bloc deflate";
    // Byte 2 of a gzip header is the method and byte 3 the flags, where 8 marks a file name and
    // 0x20 is a reserved bit. After the 10-byte fixed header, cutting at 13 stops inside "f.txt",
    // and cutting at 20 leaves 8 of the 50 declared extra bytes after their 2-byte length.
    const std::string good = GzipWith({.name = "f.txt"}, text);
    const auto with = WithByte;
    // The last 8 bytes hold the CRC and then the length, so flipping the 6th byte from the end
    // hits the CRC and the 2nd hits the length.
    const auto flipped = WithByteFlippedFromEnd;
    // With "plain text" of 10 bytes, only 10 + sizeof kAfter - 1 bytes remain from the offset, so
    // a packed size of 10 + sizeof kAfter + 10 ends 11 bytes past the file's end.
    const struct {
        const char* what;
        std::string data;
        std::optional<std::int64_t> packedSize;
    } cases[] = {
        {"bad method", with(good, 2, 7), std::nullopt},
        {"reserved flag bit", with(good, 3, static_cast<char>(8 | 0x20)), std::nullopt},
        {"header cut short", good.substr(0, 6), std::nullopt},
        {"cut inside the file name", good.substr(0, 13), std::nullopt},
        {"extra field longer than the data",
         HeaderOf({.extra = std::string(50, 'x')}).substr(0, 20), std::nullopt},
        {"deflate data cut short", good.substr(0, good.size() - 20), std::nullopt},
        {"trailer cut short", good.substr(0, good.size() - 3), std::nullopt},
        {"no trailer", good.substr(0, good.size() - 8), std::nullopt},
        {"bad CRC", flipped(good, 6), std::nullopt},
        {"bad length", flipped(good, 2), std::nullopt},
        {"bad header CRC", with(GzipWith({.headerCrc = true}, text), 10, 0), std::nullopt},
        {"damaged deflate data", HeaderOf({}) + "\xFF\xFF\xFF\xFF" + TrailerOf(text), std::nullopt},
        {"plain data past the end of the archive", "plain text",
         static_cast<std::int64_t>(10 + sizeof kAfter + 10)},
        {"damaged second member", GzipOf("un") + with(GzipOf("deux"), 2, 9), std::nullopt},
        {"second member cut short", GzipOf("un") + GzipOf(text).substr(0, 15), std::nullopt},
        {"packed size past the end of the archive", good,
         static_cast<std::int64_t>(good.size() + sizeof kAfter + 10)},
        {"packed size far past the end of the archive", good, std::int64_t(0x7FFFFFF0)},
        {"negative packed size", good, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        // Every case must give 101, whether the header, the deflate data, the trailer, a later
        // member or the range is at fault.
        EXPECT_EQ(ExpandStored(c.data, out, c.packedSize), 101);
    }
}

TEST_F(MemberExpanderTest, DataTheStreamDoesNotTakeIsReported) {
    // Writes to out fail with ENOSPC while other paths write normally, so the archive itself is
    // still created.
    platform::SetWriteFaultHook([this](const std::string& path, std::int64_t, std::size_t) {
        return path == tmp / "out" ? ENOSPC : 0;
    });
    // Both the gzip path and the plain copy path must report 102.
    for (const std::string& data : {GzipOf("du contenu"), std::string("du contenu tel quel")}) {
        const std::string archive = tmp.write("archive", kBefore + data + kAfter);
        platform::FileStream in(archive, platform::OpenMode::Read);
        platform::FileStream dest(tmp / "out", platform::OpenMode::Create);
        TMemberExpander expander(in);
        EXPECT_EQ(expander.Expand(static_cast<std::int64_t>(sizeof kBefore - 1),
                                  static_cast<std::int64_t>(data.size()), dest),
                  102);
        // The reason stays known, so that a full disk is not told as damaged data.
        EXPECT_EQ(expander.WriteError(), ENOSPC);
    }
    // The hook is global, so it is cleared for later tests.
    platform::SetWriteFaultHook(nullptr);
}

TEST_F(MemberExpanderTest, MembersOfOneArchiveExpandInAnyOrderWithOneExpander) {
    // Small members share a read of the file, a large one needs several; the third begins
    // three bytes before the end of what one read from the first brings in.
    const std::vector<std::string> contents = {
        "un", "deux", "trois", Noise(600 * 1024, 9), "", std::string(100000, 'q')};
    // Each member follows a "record" filler, so the first starts at 12, after "header" and
    // "record".
    std::string archive = "header";
    std::vector<std::int64_t> offsets;
    std::vector<std::int64_t> sizes;
    for (const std::string& c : contents) {
        archive += "record";
        // Before the third member the archive is padded with 'r' to offsets[0] + 256 KiB - 3 = 12
        // + 262144 - 3 = 262153, which becomes that member's offset.
        if (offsets.size() == 2)
            archive.resize(static_cast<std::size_t>(offsets[0]) + 256 * 1024 - 3, 'r');
        const std::string data = GzipOf(c);
        offsets.push_back(static_cast<std::int64_t>(archive.size()));
        sizes.push_back(static_cast<std::int64_t>(data.size()));
        archive += data;
    }
    platform::FileStream in(tmp.write("archive", archive), platform::OpenMode::Read);
    TMemberExpander expander(in);
    // Every member comes twice, with later members also coming before earlier ones, so no result
    // may depend on which member was expanded just before it.
    for (const std::size_t i : {0, 1, 2, 3, 4, 5, 2, 0, 5, 1, 3, 4}) {
        SCOPED_TRACE(i);
        platform::FileStream dest(tmp / "out", platform::OpenMode::Create);
        EXPECT_EQ(expander.Expand(offsets[i], sizes[i], dest), 0);
        dest.Close();
        EXPECT_EQ(ReadWholeFile(tmp / "out"), contents[i]);
    }
}

TEST_F(MemberExpanderTest, ProgressFollowsThePackedBytesFromZeroToHundred) {
    TGzip gzip;
    std::vector<int> percents;
    // Each event appends the current Percent, and the same TGzip and list serve all cases.
    gzip.OnProgress = [&](TGzip& g) { percents.push_back(g.Percent()); };
    const struct {
        const char* what;
        std::string data;
        int step;
        bool reachesEnd;
    } cases[] = {
        {"large member", GzipOf(Noise(2 * 1024 * 1024)), 11, true},
        {"small member", GzipOf("petit"), 11, true},
        {"bytes ignored after the member", GzipOf(Noise(1024 * 1024)) + "fin", 11, true},
        {"damaged member", GzipOf(Noise(1024 * 1024)).substr(0, 800 * 1024), 11, false},
        {"events off", GzipOf(Noise(1024 * 1024)), 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        gzip.ProgressStep = c.step;
        percents.clear();
        std::string out;
        // The return code is not checked here; a damaged member must still report progress that
        // stops short of 100.
        ExpandStored(c.data, out, std::nullopt, &gzip);
        if (c.step == 0) {
            EXPECT_TRUE(percents.empty());
            continue;
        }
        // An ASSERT failure ends the whole test body, not just this case, and front() and back()
        // below need at least one element.
        ASSERT_FALSE(percents.empty());
        EXPECT_EQ(percents.front(), 0);
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
        EXPECT_EQ(percents.back() == 100, c.reachesEnd);
        EXPECT_LE(percents.back(), 100);
        // Only the two cases built from 1 or 2 MiB of noise exceed 1 MiB, and each must raise more
        // than three events.
        if (c.data.size() > 1024 * 1024) {
            EXPECT_GT(percents.size(), 3u) << "the bar moves during a large member";
        }
    }
}

} // namespace
