/*
 * Checks the gzip component end to end through files in a temporary folder. It covers round trips
 * at every level and strategy, the exact bytes of the header and of an empty member, and the codes
 * returned for damaged input, failed opens and creates, and full disks. It also covers progress
 * events and deleting the source. Helpers build repeatable data, apply the archiver's settings,
 * record reported percents, count open descriptors and install a write-fault hook that makes
 * chosen writes fail with an errno. Where a gzip program is installed, its output is checked
 * against what the component writes and reads.
 */
#include "engine/Gzip.h"
#include "common/HangGuard.h"
#include "common/TempDir.h"
#include "engine/MemberPack.h"
#include "platform/FileStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Each int is narrowed to char, so a value such as 0x8B becomes that byte whatever the sign of
// char.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(static_cast<char>(v));
    return s;
}

// Text, noise and long runs, so that every strategy has something to do.
std::string MixedData(std::size_t size, unsigned seed = 1) {
    std::string s;
    s.reserve(size);
    // The same seed always gives the same bytes, so a failing run can be repeated exactly.
    unsigned x = seed;
    while (s.size() < size) {
        s += "Sauvegarde du lundi: rapport.txt, 1234 octets\n";
        for (int i = 0; i < 300; ++i) {
            // Linear congruential step; bits 16 to 23 of the state become the next noise byte.
            x = x * 1103515245u + 12345u;
            s.push_back(static_cast<char>(x >> 16));
        }
        // A run of 500 zero bytes gives deflate long matches to find, next to the text and the
        // noise.
        s.append(500, '\0');
    }
    // The last round can overshoot by up to one whole round of text, noise and zeros; this trims
    // it to the asked size.
    s.resize(size);
    return s;
}

// Noise that deflate cannot shrink: the gzip file is about as large as the data.
std::string RandomData(std::size_t size) {
    std::string s(size, '\0');
    // Fixed seed, so every call of the same size returns the same bytes.
    unsigned x = 7;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    return s;
}

// The settings of the archiver's own instance.
void UseArchiverSettings(TGzip& gz) {
    // An empty header sets no flag, so no name or comment field follows the fixed ten bytes.
    gz.GzipHeader = {};
    // The progress tests expect each reported middle event to be at least this many points above
    // the one before.
    gz.ProgressStep = 11;
}

class ProgressLog {
public:
    // The callback keeps this, so the log must stay alive for every run of gz that may report.
    explicit ProgressLog(TGzip& gz) {
        gz.OnProgress = [this, &gz](TGzip& sender) {
            // The component passes itself, not a copy, to the callback.
            EXPECT_EQ(&sender, &gz);
            values.push_back(sender.Percent());
        };
    }
    std::vector<int> values;
};

// The directory iterator holds one descriptor of its own while it runs, and it is counted the same
// way before and after a run, so two counts compare.
int OpenDescriptorCount() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

class WriteFaultGuard {
public:
    // The tests' hooks get the path, offset and size of each write and return ENOSPC to make it
    // fail or 0 to let it through.
    explicit WriteFaultGuard(platform::WriteFaultHook hook) {
        platform::SetWriteFaultHook(std::move(hook));
    }
    // Clears the hook on scope exit, so later tests write normally even when an assertion leaves a
    // test early.
    ~WriteFaultGuard() { platform::SetWriteFaultHook({}); }
};

bool SystemGzipPresent() {
    // The shell's command -v tells whether a gzip command can be found; tests that need it skip
    // otherwise.
    return std::system("command -v gzip >/dev/null 2>&1") == 0;
}

std::string Quote(const std::string& path) {
    // Single quotes keep spaces and other shell characters in a path from splitting the command.
    return "'" + path + "'";
}

// Gathers everything the command writes to standard output; returns an empty string if it could
// not be started.
std::string RunAndRead(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[16384];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

int RunCompress(TGzip& gz, const std::string& from, const std::string& to) {
    gz.FileSource = from;
    gz.FileDestination = to;
    return gz.Compress();
}

int RunDecompress(TGzip& gz, const std::string& from, const std::string& to) {
    gz.FileSource = from;
    gz.FileDestination = to;
    return gz.Decompress();
}

// A member of `content` made with the archiver's settings; returns its bytes.
std::string MakeMember(const TempFolder& dir, const std::string& content) {
    // Uses the fixed names member.src and member.gz, so each call overwrites the last; callers
    // keep the returned bytes, not the file.
    TGzip gz;
    UseArchiverSettings(gz);
    const std::string src = dir.write("member.src", content);
    EXPECT_EQ(RunCompress(gz, src, dir / "member.gz"), 0);
    return ReadWholeFile(dir / "member.gz");
}

} // namespace

// The ten-byte fixed header has no flags and a zero time, then come the two-byte empty deflate
// block 03 00 and a CRC-32 and length that are both 0 for empty data: twenty bytes in all.
TEST(TGzipCompress, EmptyFileGivesTheTwentyByteMember) {
    TempFolder dir;
    TGzip gz;
    UseArchiverSettings(gz);
    ASSERT_EQ(RunCompress(gz, dir.write("empty", ""), dir / "empty.gz"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "empty.gz"),
              Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TGzipCompress, OptionalFieldsFollowTheFixedHeader) {
    struct Case {
        THeader header;
        std::string comments;
        int flags;
        std::string fields;
    };
    // Flag 8 announces a name field and 16 a comment field, each ended by a 0 byte; with both (8 +
    // 16 = 24) the name comes first.
    const Case cases[] = {
        {{}, "note", 0, ""},
        {{THeaderField::filename}, "note", 8, std::string("report.txt") + '\0'},
        {{THeaderField::comment}, "note", 16, std::string("note") + '\0'},
        {{THeaderField::filename, THeaderField::comment},
         "note",
         24,
         std::string("report.txt") + '\0' + "note" + '\0'},
        // A 0 byte would end the field early and leave the rest to be read as deflate data.
        {{THeaderField::comment}, std::string("a\0b", 3), 16, std::string("a") + '\0'},
    };
    TempFolder dir;
    const std::string content = MixedData(3000);
    // The name field expected below is report.txt alone: the folder sub/ is not stored.
    const std::string src = dir.write("sub/report.txt", content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        TGzip gz;
        gz.GzipHeader = c.header;
        gz.Comments = c.comments;
        ASSERT_EQ(RunCompress(gz, src, dir / "out.gz"), 0);
        const std::string gzData = ReadWholeFile(dir / "out.gz");
        // The time, extra-flags and system bytes stay 0 in every case; only the flag byte changes.
        EXPECT_EQ(gzData.substr(0, 10), Bytes({0x1F, 0x8B, 8, c.flags, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(gzData.substr(10, c.fields.size()), c.fields);
        // Expanding must skip the optional fields exactly, or the deflate data would start at the
        // wrong byte.
        ASSERT_EQ(RunDecompress(gz, dir / "out.gz", dir / "back"), 0);
        EXPECT_EQ(ReadWholeFile(dir / "back"), content);
    }
}

TEST(TGzipRoundTrip, EveryLevelAndStrategyGivesTheBytesBack) {
    const TCompressionType types[] = {TCompressionType::Standard, TCompressionType::Filtered,
                                      TCompressionType::HuffmanOnly};
    TempFolder dir;
    const std::string content = MixedData(70000);
    const std::string src = dir.write("data.bin", content);
    // One component for every run: its deflate stream is reused or rebuilt between them.
    TGzip gz;
    for (TCompressionType type : types) {
        // Three strategies times nine levels make 27 runs on the same component.
        for (int level = 1; level <= 9; ++level) {
            SCOPED_TRACE("level " + std::to_string(level) + " type " +
                         std::to_string(static_cast<int>(type)));
            gz.CompressionLevel = level;
            gz.CompressionType = type;
            // Older, longer files in the way must be replaced whole.
            dir.write("data.gz", std::string(200000, 'x'));
            dir.write("back", std::string(200000, 'y'));
            ASSERT_EQ(RunCompress(gz, src, dir / "data.gz"), 0);
            ASSERT_EQ(RunDecompress(gz, dir / "data.gz", dir / "back"), 0);
            EXPECT_EQ(ReadWholeFile(dir / "back"), content);
        }
    }
}

TEST(TGzipRoundTrip, SystemGzipReadsWhatWeWrite) {
    if (!SystemGzipPresent())
        GTEST_SKIP() << "no gzip program";
    TempFolder dir;
    const std::string content = MixedData(100000);
    const std::string src = dir.write("report.txt", content);
    const THeader headers[] = {{}, {THeaderField::filename, THeaderField::comment}};
    for (const THeader& header : headers) {
        TGzip gz;
        gz.GzipHeader = header;
        ASSERT_EQ(RunCompress(gz, src, dir / "report.txt.gz"), 0);
        const std::string gzPath = Quote(dir / "report.txt.gz");
        // gzip -t checks the CRC and length without writing; exit status 0 means the member is
        // sound.
        EXPECT_EQ(std::system(("gzip -t " + gzPath).c_str()), 0);
        // The same file is expanded by gzip itself, both without header fields and with the name
        // and comment fields.
        EXPECT_EQ(RunAndRead("gzip -dc " + gzPath), content);
    }
}

TEST(TGzipRoundTrip, FollowingMemberIsExpandedToo) {
    if (!SystemGzipPresent())
        GTEST_SKIP() << "no gzip program";
    TempFolder dir;
    // The second member comes from another writer, with a name field and a time.
    const std::string first = MakeMember(dir, "premier membre\n");
    dir.write("second.txt", "second membre\n");
    const std::string second = RunAndRead("gzip -c " + Quote(dir / "second.txt"));
    ASSERT_FALSE(second.empty());
    // Two members back to back in one file; the output must be both contents joined in order.
    const std::string both = dir.write("both.gz", first + second);
    TGzip gz;
    ASSERT_EQ(RunDecompress(gz, both, dir / "both"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "both"), "premier membre\nsecond membre\n");
}

TEST(TGzipRoundTrip, GzipPathsHaveNoLengthLimit) {
    TempFolder dir;
    // A 200-character folder name puts every path of this test past 200 characters.
    const std::string folder = std::string(200, 'w') + "/";
    const std::string content = MixedData(20000);
    const std::string src = dir.write(folder + "source.txt", content);
    const std::string gzPath = dir / (folder + "tempQMZ.tmp");
    ASSERT_GT(gzPath.size(), 200u);
    TGzip gz;
    ASSERT_EQ(RunCompress(gz, src, gzPath), 0);
    ASSERT_EQ(RunDecompress(gz, gzPath, dir / "back"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "back"), content);
}

TEST(TGzipDecompress, DamagedMembersAreReported) {
    TempFolder dir;
    const std::string good = MakeMember(dir, MixedData(40000));
    // Copies the good member with one byte replaced, so each such case differs from it at one
    // place only.
    auto withByte = [&](std::size_t at, int value) {
        std::string s = good;
        s[at] = static_cast<char>(value);
        return s;
    };
    struct Case {
        const char* what;
        std::string data;
    };
    // The trailer is the last 8 bytes: CRC-32, then the length modulo 2^32, both little-endian. So
    // size - 8 is the CRC's lowest byte, and cutting 4 bytes drops the length. Byte 2 is the
    // method, which must be 8, and flag 32 is a reserved bit.
    const Case cases[] = {
        {"last byte changed", withByte(good.size() - 1, good.back() ^ 0x55)},
        {"check value changed", withByte(good.size() - 8, good[good.size() - 8] ^ 0x01)},
        {"length missing", good.substr(0, good.size() - 4)},
        {"trailer missing", good.substr(0, good.size() - 8)},
        {"cut in the data", good.substr(0, good.size() / 2)},
        {"header only", good.substr(0, 10)},
        {"magic only", good.substr(0, 2)},
        {"bad method byte", withByte(2, 7)},
        {"reserved flag set", withByte(3, 32)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TGzip gz;
        // Every kind of damage gives 101, from a missing trailer to a bad header byte.
        EXPECT_EQ(RunDecompress(gz, dir.write("bad.gz", c.data), dir / "out"), 101);
    }
}

TEST(TGzipDecompress, IntoAnOpenStreamWritesFromItsPositionAndLeavesItOpen) {
    TempFolder dir;
    const std::string data = MixedData(100000);
    const std::string good = MakeMember(dir, data);
    const struct {
        const char* what;
        std::string member;
        int code;
        bool fullDisk;
    } cases[] = {
        {"whole member", good, 0, false},
        {"cut in the data", good.substr(0, good.size() / 2), 101, false},
        {"full disk", good, 102, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The test opens and writes the stream itself; Decompress(out) must append after its five
        // bytes rather than start over.
        platform::FileStream out(dir / "out", platform::OpenMode::Create);
        out.Write("head:", 5);
        TGzip gz;
        gz.FileSource = dir.write("in.gz", c.member);
        const std::string outPath = dir / "out";
        // Only writes to out fail, and only in the full-disk case; reading in.gz is never
        // affected.
        const WriteFaultGuard faults([&](const std::string& path, std::int64_t, std::size_t) {
            return c.fullDisk && path == outPath ? ENOSPC : 0;
        });

        // This overload writes to the given stream instead of opening FileDestination.
        EXPECT_EQ(gz.Decompress(out), c.code);

        // Even after 101 or 102 the stream is still open: it belongs to the caller, who closes it.
        ASSERT_TRUE(out.IsOpen());
        if (c.code == 0) {
            // Writing after the call proves the position was left at the end of the expanded data.
            out.Write(":tail", 5);
            out.Close();
            EXPECT_EQ(ReadWholeFile(dir / "out"), "head:" + data + ":tail");
        }
    }
}

TEST(TGzipDecompress, DataThatIsNotGzipIsCopiedUnchanged) {
    // None of these starts with the bytes 1F 8B: there is a lone 1F, and 1F followed by 00. So
    // each is copied byte for byte.
    const std::string cases[] = {
        "",
        "du texte ordinaire\r\n",
        Bytes({0x1F}),
        Bytes({0x1F, 0x00, 0x8B, 0x08}),
        RandomData(50000),
    };
    TempFolder dir;
    for (const std::string& content : cases) {
        SCOPED_TRACE(content.size());
        TGzip gz;
        // Returns 0: data that is not gzip is no error.
        ASSERT_EQ(RunDecompress(gz, dir.write("plain", content), dir / "out"), 0);
        EXPECT_EQ(ReadWholeFile(dir / "out"), content);
    }
}

TEST(TGzipErrors, OpenAndCreateFailuresGiveTheirCodesAndLeaveNothingOpen) {
    TempFolder dir;
    const std::string plain = dir.write("plain.txt", "contenu");
    const std::string member = dir.write("member.gz", MakeMember(dir, "contenu"));
    std::filesystem::create_directory(dir / "folder");
    // No writer: opening it to read would wait for ever.
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0644), 0);
    struct Case {
        const char* what;
        bool compress;
        std::string source;
        std::string destination;
        int code;
    };
    // Code 1 is for a source that cannot be opened or is not a regular file. Code 2 is for a
    // destination that cannot be created, including one that is the source itself.
    const Case cases[] = {
        {"missing source", true, dir / "missing", dir / "out", 1},
        {"missing gzip file", false, dir / "missing", dir / "out", 1},
        {"source is a folder", true, dir / "folder", dir / "out", 1},
        {"gzip file is a folder", false, dir / "folder", dir / "out", 1},
        {"source is a pipe", true, dir / "pipe", dir / "out", 1},
        {"gzip file is a pipe", false, dir / "pipe", dir / "out", 1},
        {"source is a device", true, "/dev/zero", dir / "out", 1},
        {"gzip file is a device", false, "/dev/zero", dir / "out", 1},
        {"destination folder missing", true, plain, dir / "no/such/out.gz", 2},
        {"destination folder missing", false, member, dir / "no/such/out", 2},
        {"destination is a folder", true, plain, dir / "folder", 2},
        {"destination is the source", true, plain, plain, 2},
        {"destination is the source", false, member, member, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (c.compress ? " (compress)" : " (decompress)"));
        // Folders, pipes and devices count as empty, so taking their content never blocks the
        // test.
        auto contentOf = [](const std::string& path) {
            return std::filesystem::is_regular_file(path) ? ReadWholeFile(path) : std::string();
        };
        const std::string before = contentOf(c.source);
        // Counted before the run, so any descriptor the component leaves open shows up as a
        // difference.
        const int descriptors = OpenDescriptorCount();
        const HangGuard guard;
        TGzip gz;
        const int code = c.compress ? RunCompress(gz, c.source, c.destination)
                                    : RunDecompress(gz, c.source, c.destination);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
        // The source is never altered, even when it is also named as the destination.
        EXPECT_EQ(contentOf(c.source), before);
        // A source that cannot be opened leaves no destination behind.
        if (c.code == 1) {
            EXPECT_FALSE(std::filesystem::exists(c.destination));
        }
    }
    // The caller deletes a gzip file that could not be expanded: nothing may hold it.
    {
        platform::FileStream exclusive(member, platform::OpenMode::Read,
                                       platform::Share::Exclusive);
    }
    EXPECT_TRUE(std::filesystem::remove(member));
}

TEST(TGzipCompress, SourceWithoutWritePermissionOrLockedIsArchived) {
    TempFolder dir;
    const std::string content = MixedData(5000);
    const std::string src = dir.write("locked.txt", content);
    ::chmod(src.c_str(), 0444);
    // Another handle holds the source with exclusive sharing for the whole test; compressing is
    // still expected to read it.
    platform::FileStream holder(src, platform::OpenMode::Read, platform::Share::Exclusive);
    TGzip gz;
    ASSERT_EQ(RunCompress(gz, src, dir / "locked.gz"), 0);
    ASSERT_EQ(RunDecompress(gz, dir / "locked.gz", dir / "back"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "back"), content);
}

TEST(TGzipCompress, ReadErrorOnTheSourceGives101) {
    // Reading a process's memory at address 0 fails with EIO.
    if (!std::filesystem::exists("/proc/self/mem"))
        GTEST_SKIP() << "no /proc";
    TempFolder dir;
    TGzip gz;
    // A source that opens but then fails to read gives 101, the same code as damaged data.
    EXPECT_EQ(RunCompress(gz, "/proc/self/mem", dir / "mem.gz"), 101);
}

TEST(TGzipFullDisk, WritesThatFailNeverReportSuccess) {
    TempFolder dir;
    const std::string small = dir.write("small.txt", "quelques octets");
    const std::string large = dir.write("large.bin", RandomData(300000));
    const std::string member = dir.write("large.gz", MakeMember(dir, RandomData(300000)));
    struct Case {
        const char* what;
        bool compress;
        std::string source;
        std::int64_t room; // bytes the destination may take
        std::vector<int> codes;
    };
    // Compressing may stop with 102 or 103 and expanding only with 102; none of these is 0. Room 0
    // fails the very first write, and room 100000 fails partway through.
    const Case cases[] = {
        {"nothing fits, small file", true, small, 0, {102, 103}},
        {"disk fills while compressing", true, large, 100000, {102, 103}},
        {"disk fills while expanding", false, member, 100000, {102}},
        {"nothing fits, expanding", false, member, 0, {102}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = dir / "out";
        WriteFaultGuard guard([&](const std::string& path, std::int64_t offset, std::size_t n) {
            // Fails any write that would end past room bytes: with room 100000, a write of 40000
            // bytes at offset 70000 would end at 110000 and fails.
            return path == out && offset + static_cast<std::int64_t>(n) > c.room ? ENOSPC : 0;
        });
        const int descriptors = OpenDescriptorCount();
        TGzip gz;
        const int code =
            c.compress ? RunCompress(gz, c.source, out) : RunDecompress(gz, c.source, out);
        EXPECT_NE(std::find(c.codes.begin(), c.codes.end(), code), c.codes.end())
            << "code " << code;
        // Descriptors are back to their count before the run, whether it failed or not.
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

TEST(TGzipFullDisk, AFailedCompressionLeavesNothingForTheNextFile) {
    // The failure stops the deflate stream with input still in it; an empty file packed next
    // by the same component must not carry that input.
    TempFolder dir;
    const std::string large = dir.write("large.bin", RandomData(300000));
    const std::string empty = dir.write("empty", "");
    TGzip gz;
    UseArchiverSettings(gz);
    {
        const std::string out = dir / "out";
        WriteFaultGuard guard([&](const std::string& path, std::int64_t offset, std::size_t n) {
            return path == out && offset + static_cast<std::int64_t>(n) > 100000 ? ENOSPC : 0;
        });
        // Any nonzero code will do here; what matters is the state the failure leaves in gz.
        ASSERT_NE(RunCompress(gz, large, out), 0);
    }
    // Same component, empty file: the member must be exactly the twenty bytes a fresh component
    // writes.
    ASSERT_EQ(RunCompress(gz, empty, dir / "empty.gz"), 0);
    EXPECT_EQ(ReadWholeFile(dir / "empty.gz"),
              Bytes({0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0, 0x03, 0x00, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(TGzip, DeleteSourceOnlyAfterSuccess) {
    TempFolder dir;
    TGzip gz;
    // With DeleteSource, a successful run removes its input: the plain file after Compress, the
    // gzip file after Decompress.
    gz.DeleteSource = true;

    const std::string src = dir.write("a.txt", "contenu");
    ASSERT_EQ(RunCompress(gz, src, dir / "a.gz"), 0);
    EXPECT_FALSE(std::filesystem::exists(src));

    ASSERT_EQ(RunDecompress(gz, dir / "a.gz", dir / "a.back"), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "a.gz"));
    EXPECT_EQ(ReadWholeFile(dir / "a.back"), "contenu");

    // Cutting to 12 bytes keeps the header and two bytes of data, so expanding fails with 101 and
    // the source stays.
    const std::string bad = dir.write("bad.gz", MakeMember(dir, "contenu").substr(0, 12));
    EXPECT_EQ(RunDecompress(gz, bad, dir / "bad.out"), 101);
    EXPECT_TRUE(std::filesystem::exists(bad));
}

TEST(TGzipProgress, CompressReportsOnEachStepAndAtTheEnd) {
    struct Case {
        std::size_t size;
        std::vector<int> percents;
    };
    // The percents match 16384-byte steps. For 100000 bytes, 16384 is 16.4% and gives 16, 32768
    // gives 32, and so on up to 98304 at 98, then 100 at the end. A 16384-byte file reaches 100
    // with one step and reports it once. An empty file reports only 0.
    const Case cases[] = {
        {100000, {0, 16, 32, 49, 65, 81, 98, 100}},
        {0, {0}},
        {16384, {0, 100}},
    };
    TempFolder dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TGzip gz;
        UseArchiverSettings(gz);
        ProgressLog log(gz);
        ASSERT_EQ(RunCompress(gz, dir.write("src", MixedData(c.size)), dir / "src.gz"), 0);
        EXPECT_EQ(log.values, c.percents);
    }
}

TEST(TGzipProgress, DecompressRunsFromZeroToHundred) {
    TempFolder dir;
    const std::string cases[] = {
        MakeMember(dir, RandomData(200000)),      // many blocks, each one reported
        MakeMember(dir, std::string(65536, 'a')), // an exact number of blocks from a tiny file
        RandomData(100000),                       // passed through as it is
    };
    for (const std::string& data : cases) {
        SCOPED_TRACE(data.size());
        TGzip gz;
        UseArchiverSettings(gz);
        ProgressLog log(gz);
        ASSERT_EQ(RunDecompress(gz, dir.write("in.gz", data), dir / "out"), 0);
        // There are at least a start and an end event, even for data copied through unchanged.
        ASSERT_GE(log.values.size(), 2u);
        EXPECT_EQ(log.values.front(), 0);
        EXPECT_EQ(log.values.back(), 100);
        // Only middle events must rise by ProgressStep; the last may be closer, since the end is
        // expected to be 100 whatever the rise.
        for (std::size_t i = 1; i + 1 < log.values.size(); ++i)
            EXPECT_GE(log.values[i], log.values[i - 1] + gz.ProgressStep);
    }
}

TEST(TGzipProgress, StepZeroSendsNoEventAtAll) {
    TempFolder dir;
    TGzip gz;
    // Step 0 turns events off in both directions, the start and end events included.
    gz.ProgressStep = 0;
    ProgressLog log(gz);
    ASSERT_EQ(RunCompress(gz, dir.write("src", MixedData(100000)), dir / "src.gz"), 0);
    ASSERT_EQ(RunDecompress(gz, dir / "src.gz", dir / "back"), 0);
    EXPECT_TRUE(log.values.empty());
}

// A source is read only up to a bound: past it the member is given up, whatever is still to come.
TEST(MemberDeflater, ASourceThatGivesMoreThanItsBoundIsGivenUp) {
    TempFolder dir;
    const std::string source = dir.write("src", std::string(300000, 'x'));
    // Counts the bytes the deflater hands over and drops them.
    struct Counter final : PackSink {
        void Put(const void*, std::size_t n) override { bytes += n; }
        std::size_t bytes = 0;
    };
    // One deflater for every case, so a given-up member must not spoil the next Pack.
    MemberDeflater deflater;
    const struct {
        std::int64_t bound;
        int code;
    } cases[] = {{100000, 4}, {299999, 4}, {300000, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        // A fresh stream for each case, so every Pack starts reading at offset 0.
        platform::FileStream in(source, platform::OpenMode::Read);
        Counter sink;
        EXPECT_EQ(deflater.Pack(in, "src", PackSettings{}, sink, {}, nullptr, c.bound), c.code);
    }
}
