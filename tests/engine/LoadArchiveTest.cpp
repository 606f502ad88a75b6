/*
 * Checks loading an archive into the listing and rewriting its header, against an EngineRecorder
 * host that keeps the status text, caption, enabled commands, message boxes, wait labels and rows.
 * The fixture writes archives with the format's own writers. Bytes 0 to 17 hold the signature,
 * byte 18 is a spare byte, byte 19 is the comment length and an 82-byte comment field follows.
 * Then each member has a record and its gzip data, and its disk file gets a fixed modification
 * time. Tests run LoadArchive or UpdateArchiveHeader and compare rows, states, totals, boxes and
 * file bytes. Lock and pipe cases fork a holder process or make a FIFO, so nothing may block or
 * change the file.
 */
#include "common/EngineRecorder.h"
#include "common/HangGuard.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveLock.h"
#include "engine/UtilArchive.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

using platform::FileStream;
using platform::MsgType;
using platform::OpenMode;

namespace {

const std::string kIncompatible = "fichier non compatible avec cette version du programme";
const std::string kModified = "Certains fichiers ont été modifiés depuis la dernière sauvegarde";
const std::string kHeaderFailed = "Impossible de modifier l'en-tête du fichier";
const std::string kHeaderDone = "L'en-tête du fichier a été modifiée";
const std::string kUpdating = "L'archive < backup.qmz > est en cours de mise à jour par un autre "
                              "programme,\rréessayez plus tard.";
// A length byte of 17 followed by those 17 characters: the 18 bytes every valid archive starts
// with.
const std::string kSignature = std::string(1, '\x11') + "[File Vandrel V1]";

// 12 June 2020 10:30:00, local time.
constexpr std::time_t kArchivedAt = 1591950600;

// Packs a time into the 32-bit date and time form the records store; value() throws for a time
// with no packed form.
std::int32_t Packed(std::time_t t) {
    return platform::TimeToDosDateTime(t).value();
}

// Sets access and modification time alike, so the loader's disk-time comparison sees t.
void SetModTime(const std::string& path, std::time_t t) {
    const utimbuf times{t, t};
    ASSERT_EQ(::utime(path.c_str(), &times), 0) << path;
}

struct Member {
    std::string Folder;
    std::string Name;
    // Unpacked size as written to the record; nothing checks it against Data.
    std::int32_t Size = 0;
    std::int32_t FileDate = 0;
    std::string Data;
    // Stored in place of Data's length, for damaged fixtures.
    std::optional<std::int32_t> PackedSize;
};

class LoadArchiveTest : public ::testing::Test {
protected:
    // Every fixture archive is backup.qmz in the test's own folder.
    LoadArchiveTest() { host.session.SetArchiveFile(dir / "backup.qmz"); }

    // The gzip member TGzip makes of the content.
    std::string Gzipped(const std::string& content) {
        const std::string source = dir.write("gz-source", content);
        TGzip gzip;
        gzip.GzipHeader = {};
        gzip.FileSource = source;
        gzip.FileDestination = dir / "gz-out";
        EXPECT_EQ(gzip.Compress(), 0);
        // The two work files are removed afterwards, so later file names and folder walks never
        // meet them.
        std::string data = ReadWholeFile(dir / "gz-out");
        std::filesystem::remove(source);
        std::filesystem::remove(dir / "gz-out");
        return data;
    }

    // A file on disk under dir, with its member as archived at kArchivedAt.
    Member FileMember(const std::string& relative, std::size_t size) {
        // The content is size copies of 'v'; the record's date is the file's time, so its row
        // starts as Archived.
        const std::string content(size, 'v');
        const std::string full = dir.write(relative, content);
        SetModTime(full, kArchivedAt);
        // Folder and name split the full path, so joining them gives the file back.
        const std::string folder = platform::ExtractFilePath(full);
        return {folder,
                platform::ExtractFileName(full),
                static_cast<std::int32_t>(size),
                Packed(kArchivedAt),
                Gzipped(content),
                std::nullopt};
    }

    // Writes the archive with the format's writers; returns the record position of each member.
    std::vector<std::int64_t> WriteArchive(const std::vector<Member>& members,
                                           const std::string& comment = "Mes documents") {
        std::vector<std::int64_t> positions;
        FileStream out(host.session.ArchiveFile(), OpenMode::Create);
        WriteArchiveHeader(out, comment);
        TArchiveEntry entry;
        for (const Member& m : members) {
            // The position is taken before the record is written: it is the offset a row reports
            // and FindMember starts from.
            positions.push_back(out.Position());
            entry.SetName(m.Name);
            entry.SetPath(m.Folder);
            entry.SetFileDate(m.FileDate);
            entry.SetTypeName("Document texte");
            entry.SetSize(m.Size);
            // A set PackedSize is written in place of the data's length while the data bytes are
            // still written in full, so a wrong value sends the walk somewhere else.
            entry.SetPackedSize(m.PackedSize.value_or(static_cast<std::int32_t>(m.Data.size())));
            WriteArchiveEntry(out, entry);
            out.Write(m.Data.data(), m.Data.size());
        }
        return positions;
    }

    // State a test can tell apart from anything the load writes.
    void FillHostWithOldState() {
        host.status = "ancien état";
        host.caption = "ancien titre";
        host.session.SetCommentText("ancien commentaire");
        TListingRow& row = host.listing.Add();
        row.Caption = "ancien.txt";
        // Set so the test can check that a load clears it.
        host.session.SetListChanged(true);
    }

    // Linear search by caption returning the first match or null; names are unique within each
    // test that uses it.
    const TListingRow* RowNamed(const std::string& name) {
        for (int i = 0; i < host.listing.Count(); ++i)
            if (host.listing.Row(i).Caption == name)
                return &host.listing.Row(i);
        return nullptr;
    }

    TempFolder dir;
    EngineRecorder host;
};

// What every load that reached the file leaves, whatever its outcome.
void ExpectClosingSteps(const EngineRecorder& host, const std::string& fileName,
                        const std::string& status) {
    EXPECT_EQ(host.status, status);
    EXPECT_EQ(host.caption, "Vandrel - [ " + fileName + " ]");
    // Archiver stays on after any load; restore and self-extractor are on only when there is at
    // least one row.
    EXPECT_TRUE(host.enabled.at(EngineCommand::Archiver));
    const bool rows = host.listing.Count() > 0;
    EXPECT_EQ(host.enabled.at(EngineCommand::Restaure), rows);
    EXPECT_EQ(host.enabled.at(EngineCommand::SelfExtractor), rows);
    EXPECT_EQ(host.clicks, 1);
    // The load leaves the listing marked unchanged, since it now matches the file.
    EXPECT_FALSE(host.session.ListChanged());
    EXPECT_FALSE(host.busy);
    EXPECT_FALSE(host.waitShown);
}

} // namespace

TEST_F(LoadArchiveTest, NamingNoFileChangesNothing) {
    std::filesystem::create_directory(dir / "folder.qmz");
    // A missing file, a folder and an empty name each stop the load before it touches the host, so
    // every old value and the ListChanged flag survive.
    for (const std::string& path : {dir / "missing.qmz", dir / "folder.qmz", std::string()}) {
        EngineRecorder h;
        h.session.SetArchiveFile(path);
        h.status = "ancien état";
        h.caption = "ancien titre";
        h.session.SetCommentText("ancien commentaire");
        h.listing.Add().Caption = "ancien.txt";
        LoadArchive(h, true, nullptr);
        EXPECT_EQ(h.status, "ancien état") << path;
        EXPECT_EQ(h.caption, "ancien titre") << path;
        EXPECT_EQ(h.session.CommentText(), "ancien commentaire") << path;
        EXPECT_EQ(h.listing.Count(), 1) << path;
        // No command was enabled or disabled at all.
        EXPECT_TRUE(h.enabled.empty()) << path;
        EXPECT_TRUE(h.waitLabels.empty()) << path;
        EXPECT_TRUE(h.boxes.empty()) << path;
        EXPECT_EQ(h.clicks, 0) << path;
        EXPECT_TRUE(h.session.ListChanged()) << path;
    }
}

TEST_F(LoadArchiveTest, HeaderOnlyArchiveShowsItsCommentAndNoRows) {
    WriteArchive({}, "[01/02/2023]Photos");
    ASSERT_EQ(std::filesystem::file_size(host.session.ArchiveFile()), kArchiveHeaderSize);
    FillHostWithOldState();

    LoadArchive(host, true, nullptr);

    EXPECT_EQ(host.session.CommentText(), "[01/02/2023]Photos");
    EXPECT_EQ(host.listing.Count(), 0);
    // The wait label is set once, even when the archive has no members.
    EXPECT_EQ(host.waitLabels, std::vector<std::string>{"Chargement de l'archive."});
    EXPECT_TRUE(host.boxes.empty());
    // With no rows the status shows 0 files and 0,00 Ko.
    ExpectClosingSteps(host, "backup.qmz", " 0 fichier(s)  0,00 Ko");
}

TEST_F(LoadArchiveTest, RowsCarryTheRecordFieldsAndTheTotals) {
    const std::vector<Member> members = {FileMember("docs/a.txt", 1000),
                                         FileMember("docs/b.txt", 2000),
                                         FileMember("img/c.txt", 500)};
    const std::vector<std::int64_t> positions = WriteArchive(members);
    // The first record starts right after the header.
    ASSERT_EQ(positions[0], kFirstRecordPosition);

    LoadArchive(host, false, nullptr);

    ASSERT_EQ(host.listing.Count(), 3);
    for (std::size_t i = 0; i < members.size(); ++i) {
        const TListingRow* row = RowNamed(members[i].Name);
        ASSERT_NE(row, nullptr) << members[i].Name;
        EXPECT_EQ(row->Folder, members[i].Folder);
        EXPECT_EQ(row->SubItem(TListingRow::SubSize), std::to_string(members[i].Size));
        EXPECT_EQ(row->SubItem(TListingRow::SubPackedSize), std::to_string(members[i].Data.size()));
        // Date cells show day/month/year hour:minute of the packed kArchivedAt.
        EXPECT_EQ(row->SubItem(TListingRow::SubDate), "12/06/2020 10:30");
        EXPECT_EQ(row->TypeName, "Document texte");
        EXPECT_EQ(row->SubItem(TListingRow::SubPosition), std::to_string(positions[i]));
        EXPECT_EQ(row->ImageIndex, TListingRow::Archived);
    }
    EXPECT_EQ(host.session.CommentText(), "Mes documents");
    EXPECT_TRUE(host.boxes.empty());
    // Sizes 1000 + 2000 + 500 = 3500 bytes; divided by 1000 that gives 3,50 Ko, with a comma for
    // the decimals.
    ExpectClosingSteps(host, "backup.qmz", " 3 fichier(s)  3,50 Ko");
}

TEST_F(LoadArchiveTest, TotalsPastTwoGigabytesDoNotWrap) {
    // Two members with the largest signed 32-bit size, 0x7FFFFFFF, and one data byte each.
    Member big{"/nowhere/", "big.iso", 0x7FFFFFFF, Packed(kArchivedAt), "x", std::nullopt};
    WriteArchive({big, big});
    LoadArchive(host, false, nullptr);
    // 2 × 2147483647 = 4294967294 bytes, more than 32 bits hold; divided by 1000 that is
    // 4294967,29 Ko, grouped in threes by narrow no-break spaces.
    EXPECT_EQ(host.status, " 2 fichier(s)  4\u202F294\u202F967,29 Ko");
}

TEST_F(LoadArchiveTest, StateComesFromTheDiskTimeAlone) {
    const struct {
        std::string name;
        std::time_t diskTime; // 0: leave as archived
        int state;
    } cases[] = {
        {"same.txt", 0, TListingRow::Archived},
        {"newer.txt", kArchivedAt + 3600, TListingRow::Modified},
        {"older.txt", kArchivedAt - 86400, TListingRow::Archived},
        // No packed form for these times: nothing to compare, so unchanged.
        {"1975.txt", 157766400, TListingRow::Archived},
        {"2150.txt", 5680281600, TListingRow::Archived},
    };
    std::vector<Member> members;
    for (const auto& c : cases) {
        // Each file starts archived at kArchivedAt; only the cases with a disk time are then
        // moved.
        members.push_back(FileMember("disk/" + c.name, 10));
        if (c.diskTime != 0)
            SetModTime(dir / ("disk/" + c.name), c.diskTime);
    }
    // A size change alone is no modification.
    members.push_back(FileMember("disk/grown.txt", 10));
    // Rewriting grown.txt changes its time, so the line below sets it back and only the size
    // differs.
    dir.write("disk/grown.txt", std::string(99, 'g'));
    SetModTime(dir / "disk/grown.txt", kArchivedAt);
    members.push_back(FileMember("disk/deleted.txt", 10));
    std::filesystem::remove(dir / "disk/deleted.txt");
    members.push_back(FileMember("disk/nowfolder", 10));
    // A member whose path is now a folder counts as missing, like a deleted file.
    std::filesystem::remove(dir / "disk/nowfolder");
    std::filesystem::create_directory(dir / "disk/nowfolder");
    WriteArchive(members);

    LoadArchive(host, false, nullptr);

    for (const auto& c : cases) {
        const TListingRow* row = RowNamed(c.name);
        ASSERT_NE(row, nullptr) << c.name;
        EXPECT_EQ(row->ImageIndex, c.state) << c.name;
    }
    EXPECT_EQ(RowNamed("grown.txt")->ImageIndex, TListingRow::Archived);
    EXPECT_EQ(RowNamed("deleted.txt")->ImageIndex, TListingRow::Missing);
    EXPECT_EQ(RowNamed("nowfolder")->ImageIndex, TListingRow::Missing);
}

TEST_F(LoadArchiveTest, StatesHoldForRowsOfManyFoldersInAnyOrderAndForOddFolders) {
    // Rows of 300 folders taken in turn, more than are kept open at once; every third file is
    // newer on disk, every fifth folder is gone.
    std::vector<Member> members;
    std::vector<int> expected;
    for (int round = 0; round < 2; ++round) {
        for (int f = 0; f < 300; ++f) {
            const std::string relative =
                "f" + std::to_string(f) + "/n" + std::to_string(round) + ".txt";
            members.push_back(FileMember(relative, 3));
            int state = TListingRow::Archived;
            // (f + round) % 3 picks a different third of the folders in each round: folder 0 in
            // round 0 and folder 2 in round 1 are newer, for example.
            if ((f + round) % 3 == 0) {
                SetModTime(dir / relative, kArchivedAt + 60);
                state = TListingRow::Modified;
            }
            expected.push_back(state);
        }
    }
    // Folders 0, 5, 10 and so on are removed with both their files, which overrides any Modified
    // state.
    for (int f = 0; f < 300; f += 5) {
        std::filesystem::remove_all(dir / ("f" + std::to_string(f)));
        for (int round = 0; round < 2; ++round)
            expected[static_cast<std::size_t>(round * 300 + f)] = TListingRow::Missing;
    }
    // A folder without its final "/" joins its name as the path does; a name with "/" in it
    // reaches below its folder.
    const Member odd = FileMember("odd/sous/x.txt", 3);
    // dir/odd + /sous/x.txt, dir/od + d/sous/x.txt and dir/odd/ + sous/x.txt all join to the same
    // existing file.
    members.push_back({dir / "odd", "/sous/x.txt", 3, odd.FileDate, odd.Data, std::nullopt});
    expected.push_back(TListingRow::Archived);
    members.push_back({dir / "od", "d/sous/x.txt", 3, odd.FileDate, odd.Data, std::nullopt});
    expected.push_back(TListingRow::Archived);
    members.push_back({dir / "odd/", "sous/x.txt", 3, odd.FileDate, odd.Data, std::nullopt});
    expected.push_back(TListingRow::Archived);
    // An empty name leaves the folder itself, a directory, so the row is Missing.
    members.push_back({dir / "odd/", "", 3, odd.FileDate, odd.Data, std::nullopt});
    expected.push_back(TListingRow::Missing);
    const std::vector<std::int64_t> positions = WriteArchive(members);

    LoadArchive(host, false, nullptr);

    ASSERT_EQ(host.listing.Count(), static_cast<int>(members.size()));
    for (int i = 0; i < host.listing.Count(); ++i) {
        const TListingRow& row = host.listing.Row(i);
        // Rows are matched to members by position, since the listing may order them otherwise; a
        // row without a position gives -1 and fails the find.
        const auto at = std::find(positions.begin(), positions.end(), row.Position.value_or(-1));
        ASSERT_NE(at, positions.end());
        EXPECT_EQ(row.ImageIndex, expected[static_cast<std::size_t>(at - positions.begin())])
            << TArchiveListing::FullPath(row);
    }
}

TEST_F(LoadArchiveTest, ModifiedMembersAreReportedOnceAndOnlyWithTheWaitWindow) {
    const struct {
        bool modified;
        bool showWait;
        bool box;
    } cases[] = {
        {true, true, true},
        {true, false, false},
        {false, true, false},
    };
    for (const auto& c : cases) {
        EngineRecorder h;
        h.session.SetArchiveFile(host.session.ArchiveFile());
        std::vector<Member> members = {FileMember("m/one.txt", 10), FileMember("m/two.txt", 10),
                                       FileMember("m/gone.txt", 10)};
        // gone.txt is missing in every case, yet the case with no modified file shows no box: a
        // missing file alone never raises it.
        std::filesystem::remove(dir / "m/gone.txt");
        if (c.modified) {
            SetModTime(dir / "m/one.txt", kArchivedAt + 60);
            SetModTime(dir / "m/two.txt", kArchivedAt + 60);
        }
        WriteArchive(members);

        // With showWait false there is no wait label and, even with modified files, no box.
        LoadArchive(h, c.showWait, nullptr);

        SCOPED_TRACE(testing::Message() << "modified " << c.modified << " showWait " << c.showWait);
        ASSERT_EQ(h.boxes.size(), c.box ? 1u : 0u);
        if (c.box) {
            EXPECT_EQ(h.boxes[0].type, MsgType::Information);
            EXPECT_EQ(h.boxes[0].buttons, platform::mbOK);
            EXPECT_EQ(h.boxes[0].text, kModified);
        }
        EXPECT_EQ(h.waitLabels.size(), c.showWait ? 1u : 0u);
        EXPECT_FALSE(h.waitShown);
    }
}

TEST_F(LoadArchiveTest, InvalidStoredDatesGiveAnEmptyDateCellOnly) {
    const struct {
        std::int32_t fileDate;
        std::string shown;
    } cases[] = {
        {0, ""},                                      // written for times without a packed form
        {static_cast<std::int32_t>(0x50200000u), ""}, // month 0
        {static_cast<std::int32_t>(0x51A10000u), ""}, // month 13
        {static_cast<std::int32_t>(0x50210000u | (24u << 11)), ""}, // hour 24
        {Packed(kArchivedAt), "12/06/2020 10:30"},
        {static_cast<std::int32_t>((127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) |
                                   (59u << 5)),
         "31/12/2107 23:59"}, // negative as a signed value
    };
    // Each member's data is the four bytes "data", so its packed size cell reads 4 whatever its
    // date.
    std::vector<Member> members;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        members.push_back(
            {"/nowhere/", "f" + std::to_string(i), 1234, cases[i].fileDate, "data", std::nullopt});
    WriteArchive(members);

    LoadArchive(host, false, nullptr);

    ASSERT_EQ(host.listing.Count(), static_cast<int>(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const TListingRow* row = RowNamed("f" + std::to_string(i));
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->SubItem(TListingRow::SubDate), cases[i].shown) << i;
        EXPECT_EQ(row->SubItem(TListingRow::SubSize), "1234") << i;
        EXPECT_EQ(row->SubItem(TListingRow::SubPackedSize), "4") << i;
        EXPECT_EQ(row->TypeName, "Document texte") << i;
        EXPECT_FALSE(row->SubItem(TListingRow::SubPosition).empty()) << i;
    }
}

TEST_F(LoadArchiveTest, RefusedFileLeavesAnEmptyListingButNamesTheFile) {
    // A header-sized file, 18 + 84 bytes, with the signature and an empty comment: the reference
    // the next two cases alter.
    const std::string valid = kSignature + std::string(84, '\0');
    std::string upper = valid;
    // Byte 3 turned to upper case: the signature is compared byte for byte, case included.
    upper[3] = 'I';
    std::string longer = valid;
    // A length byte of 18 instead of 17.
    longer[0] = '\x12';
    // Empty, shorter than the signature, two altered signatures and 102 bytes of 'x': each must
    // give the same error box.
    const std::vector<std::string> contents = {"", "court", upper, longer, std::string(102, 'x')};
    for (const std::string& content : contents) {
        for (bool showWait : {true, false}) {
            EngineRecorder h;
            h.session.SetArchiveFile(dir.write("refused.qmz", content));
            h.session.SetCommentText("ancien commentaire");
            h.listing.Add().Caption = "ancien.txt";

            LoadArchive(h, showWait, nullptr);

            SCOPED_TRACE(testing::Message()
                         << "content size " << content.size() << " showWait " << showWait);
            ASSERT_EQ(h.boxes.size(), 1u);
            EXPECT_EQ(h.boxes[0].type, MsgType::Error);
            EXPECT_EQ(h.boxes[0].buttons, platform::mbOK);
            EXPECT_EQ(h.boxes[0].text, kIncompatible);
            // Refusing clears the old row and comment, yet the file name is kept for the caption.
            EXPECT_EQ(h.listing.Count(), 0);
            EXPECT_EQ(h.session.CommentText(), "");
            EXPECT_EQ(h.session.ArchiveFile(), dir / "refused.qmz");
            ExpectClosingSteps(h, "refused.qmz", " 0 fichier(s)  0,00 Ko");
        }
    }
}

TEST_F(LoadArchiveTest, ShortFileWithTheSignatureIsAnEmptyArchive) {
    // Signature, spare byte, length 3 and the three comment bytes make 23 bytes, shorter than a
    // whole header, yet the file loads without error.
    dir.write("backup.qmz", kSignature + std::string(1, '\0') + std::string(1, '\x03') + "abc");
    LoadArchive(host, true, nullptr);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.session.CommentText(), "abc");
    ExpectClosingSteps(host, "backup.qmz", " 0 fichier(s)  0,00 Ko");
}

TEST_F(LoadArchiveTest, SortedRowsStillPointAtTheirOwnMembers) {
    const std::vector<Member> members = {FileMember("z/b.txt", 30), FileMember("a/C.txt", 20),
                                         FileMember("m/a.txt", 10)};
    WriteArchive(members);
    // Column 1 sorts names without regard to case, so C.txt follows b.txt; column 2 here follows
    // the folders a/, m/, z/.
    const struct {
        int sortColumn;
        std::vector<std::string> names;
    } cases[] = {
        {1, {"a.txt", "b.txt", "C.txt"}},
        {2, {"C.txt", "a.txt", "b.txt"}},
    };
    for (const auto& c : cases) {
        EngineRecorder h;
        h.session.SetArchiveFile(host.session.ArchiveFile());
        h.sortColumn = c.sortColumn;
        LoadArchive(h, false, nullptr);

        ASSERT_EQ(h.listing.Count(), 3);
        // After sorting, each row's Position and full path must still find its own record, whose
        // size matches the row's size cell.
        FileStream in(h.session.ArchiveFile(), OpenMode::Read);
        for (int i = 0; i < 3; ++i) {
            const TListingRow& row = h.listing.Row(i);
            EXPECT_EQ(row.Caption, c.names[i]) << "sort " << c.sortColumn;
            TArchiveEntry entry;
            EXPECT_EQ(FindMember(in, row.Position, TArchiveListing::FullPath(row), entry),
                      MemberLookup::Found)
                << row.Caption;
            EXPECT_EQ(std::to_string(entry.Size()), row.SubItem(TListingRow::SubSize));
        }
    }
}

TEST_F(LoadArchiveTest, DamagedArchiveKeepsTheRowsReadAndIsReported) {
    const Member good{"/nowhere/",         "good.txt",   100,
                      Packed(kArchivedAt), "0123456789", std::nullopt};
    Member bad{"/nowhere/", "bad.txt", 200, Packed(kArchivedAt), "abcdef", std::nullopt};
    const struct {
        const char* what;
        std::optional<std::int32_t> packedSize;
        bool cutRecord;
    } cases[] = {
        // Leads back onto the same record, or before the header.
        {"-416", -416, false},        {"-1", -1, false},
        {"min", INT32_MIN, false},    {"huge", 0x7FFFFFFF, false},
        {"past end", 1000000, false}, {"cut record", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Only the middle record is damaged, either by its stored packed size or by cutting the
        // file 60 bytes into it.
        bad.PackedSize = c.packedSize;
        const std::vector<std::int64_t> positions = WriteArchive({good, bad, good});
        if (c.cutRecord)
            std::filesystem::resize_file(host.session.ArchiveFile(), positions[1] + 60);
        EngineRecorder h;
        h.session.SetArchiveFile(host.session.ArchiveFile());
        h.sortColumn = 0; // keeps file order: every pair compares as names do

        const LoadResult shown = LoadArchive(h, true, nullptr);

        // The row of the damaged record itself is kept, as the walk read it.
        ASSERT_EQ(h.listing.Count(), 2);
        int goodRows = 0;
        for (int i = 0; i < h.listing.Count(); ++i)
            goodRows += h.listing.Row(i).SubItem(TListingRow::SubPosition) == "102";
        EXPECT_EQ(goodRows, 1);
        ASSERT_EQ(h.boxes.size(), 1u);
        EXPECT_EQ(h.boxes[0].type, MsgType::Error);
        // The box names the byte offset where the damaged record starts.
        EXPECT_NE(h.boxes[0].text.find("endommagée à la position " + std::to_string(positions[1])),
                  std::string::npos)
            << h.boxes[0].text;
        EXPECT_EQ(h.caption, "Vandrel - [ backup.qmz ]");
        EXPECT_FALSE(h.waitShown);
        // The damaged flag lets a caller act on damage without reading any box.
        EXPECT_TRUE(shown.damaged);

        // Unattended: no box that no one would answer, but the damage is reported.
        EngineRecorder quiet;
        quiet.session.SetArchiveFile(host.session.ArchiveFile());
        const LoadResult unattended = LoadArchive(quiet, false, nullptr);
        EXPECT_EQ(quiet.listing.Count(), 2);
        EXPECT_TRUE(quiet.boxes.empty());
        EXPECT_TRUE(unattended.damaged);
    }
    // An intact archive reports no damage.
    WriteArchive({good});
    EngineRecorder h;
    h.session.SetArchiveFile(host.session.ArchiveFile());
    EXPECT_FALSE(LoadArchive(h, false, nullptr).damaged);
}

TEST_F(LoadArchiveTest, ErrorDuringTheWalkReachesTheCallerAfterTheClosingSteps) {
    WriteArchive({FileMember("e/one.txt", 1000), FileMember("e/two.txt", 2000)});
    // Every message pump throws; the count below shows the first one comes after one row is added.
    host.onProcessMessages = [](EngineRecorder&) { throw std::runtime_error("lecture"); };

    // The exception reaches the caller only after the closing steps have run.
    EXPECT_THROW(LoadArchive(host, true, nullptr), std::runtime_error);

    // The row appended before the error stays; no message follows an interrupted load.
    EXPECT_EQ(host.listing.Count(), 1);
    EXPECT_TRUE(host.boxes.empty());
    // One row of 1000 bytes gives 1,00 Ko.
    ExpectClosingSteps(host, "backup.qmz", " 1 fichier(s)  1,00 Ko");
}

TEST_F(LoadArchiveTest, ArchiveThatIsAPipeIsRefusedAtOnceOnEveryRoad) {
    // No writer: a blocking open would wait for ever, an update holding the archive's lock
    // all that time.
    ASSERT_EQ(::mkfifo(host.session.ArchiveFile().c_str(), 0644), 0);
    // Any temporary file of an update would land here; the listing of the folder at the end shows
    // none was left.
    host.session.SetTempDir(dir.path());
    const struct {
        const char* what;
        std::function<void()> run;
    } roads[] = {
        {"load", [&] { LoadArchive(host, true, nullptr); }},
        {"update", [&] { UpdateArchive(host, nullptr); }},
        {"unattended update", [&] { AutoUpdateArchive(host); }},
        {"restore", [&] { RestoreFiles(host); }},
    };
    const HangGuard guard;
    for (const auto& road : roads) {
        SCOPED_TRACE(road.what);
        host.boxes.clear();
        // Each road fails at the open with FileOpenError and shows no box of its own.
        EXPECT_THROW(road.run(), platform::FileOpenError);
        EXPECT_TRUE(host.boxes.empty());
    }
    host.boxes.clear();
    // The header rewrite handles the same failure itself and reports it in a box.
    UpdateArchiveHeader(host);
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{kHeaderFailed});

    struct stat st {};
    ASSERT_EQ(::lstat(host.session.ArchiveFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // None of the roads left a lock file for the archive.
    EXPECT_FALSE(std::filesystem::exists(ArchiveLock::LockFileFor(host.session.ArchiveFile())));
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"backup.qmz"});
}

// Header rewrite

namespace {

class UpdateHeaderTest : public LoadArchiveTest {
protected:
    // Header with byte 18 and the tail of the comment field set to marks a rewrite must keep.
    void WriteMarkedArchive() {
        // 82 'O' characters fill the comment field, so any byte of it the rewrite leaves alone
        // still shows as 'O'.
        WriteArchive({FileMember("h/one.txt", 700), FileMember("h/two.txt", 300)},
                     std::string(82, 'O'));
        FileStream f(host.session.ArchiveFile(), OpenMode::ReadWrite);
        const std::uint8_t spare = 0x5A;
        // Byte 18 is the spare byte between the signature and the comment length.
        f.Seek(18);
        f.Write(&spare, 1);
    }
};

// Installs a write-fault hook for one scope and clears it on exit, so a failing assertion cannot
// leave writes broken for later tests.
class ScopedWriteFault {
public:
    explicit ScopedWriteFault(platform::WriteFaultHook hook) {
        platform::SetWriteFaultHook(std::move(hook));
    }
    ~ScopedWriteFault() { platform::SetWriteFaultHook(nullptr); }
};

} // namespace

TEST_F(UpdateHeaderTest, RewritesOnlyTheSignatureAndTheCommentText) {
    const std::string ninety(90, 'c');
    std::string accented = std::string(81, 'a') + "é"; // the cut would split "é"
    // ninety is cut to the 82 bytes of the field. The accented text is 83 bytes, and a cut at 82
    // would leave half of é, so 81 bytes are kept. The empty text stores length 0.
    const struct {
        std::string comment;
        std::string stored;
    } cases[] = {
        {"Nouveau", "Nouveau"},
        {ninety, ninety.substr(0, 82)},
        {accented, std::string(81, 'a')},
        {"", ""},
    };
    for (const auto& c : cases) {
        WriteMarkedArchive();
        const std::string before = ReadWholeFile(host.session.ArchiveFile());
        host.boxes.clear();
        host.session.SetCommentText(c.comment);

        UpdateArchiveHeader(host);

        const std::string after = ReadWholeFile(host.session.ArchiveFile());
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after.substr(0, 18), kSignature);
        // The spare byte survives the rewrite.
        EXPECT_EQ(after[18], '\x5A');
        // Byte 19 is the length of the stored text, read as unsigned.
        EXPECT_EQ(static_cast<std::size_t>(static_cast<unsigned char>(after[19])), c.stored.size());
        EXPECT_EQ(after.substr(20, c.stored.size()), c.stored);
        // The field past the new text, and every member byte, as the file had them.
        const std::size_t tail = 20 + c.stored.size();
        EXPECT_EQ(after.substr(tail), before.substr(tail)) << c.comment;
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].type, MsgType::Information);
        EXPECT_EQ(host.boxes[0].text, kHeaderDone);

        EngineRecorder reload;
        reload.session.SetArchiveFile(host.session.ArchiveFile());
        // Loading again shows the stored text and both members unchanged.
        LoadArchive(reload, false, nullptr);
        EXPECT_EQ(reload.session.CommentText(), c.stored);
        EXPECT_EQ(reload.listing.Count(), 2);
    }
}

TEST_F(UpdateHeaderTest, ShortArchiveGetsAWholeHeader) {
    // Every size is below a whole header; 18 is the signature alone.
    for (std::size_t size : {18u, 19u, 60u, 101u}) {
        dir.write("backup.qmz", (kSignature + std::string(101, 'z')).substr(0, size));
        host.boxes.clear();
        host.session.SetCommentText("Court");

        UpdateArchiveHeader(host);

        const std::string after = ReadWholeFile(host.session.ArchiveFile());
        // The file is grown to exactly one header, whatever it held past the signature.
        ASSERT_EQ(after.size(), kArchiveHeaderSize) << size;
        EXPECT_EQ(after.substr(0, 18), kSignature);
        // Length byte 5, then the five letters.
        EXPECT_EQ(after.substr(19, 6), "\x05"
                                       "Court");
        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{kHeaderDone});
    }
}

TEST_F(UpdateHeaderTest, FailuresLeaveTheFileAsItWas) {
    WriteMarkedArchive();
    std::string wrongCase = ReadWholeFile(host.session.ArchiveFile());
    // 'F' becomes 'f' at byte 2, which must be refused since the signature check is
    // case-sensitive.
    wrongCase[2] = 'f';
    host.session.SetCommentText("Nouveau");

    // Who holds the update's lock on the archive meanwhile.
    enum class UpdateLock { None, OtherProcess, ThisProcess };
    struct Case {
        const char* what;
        std::string content; // empty: keep the marked archive
        int lockOp;          // flock() held by another process meanwhile, 0 for none
        int writeError;      // errno of a failing write, 0 for none
        std::string text;
        MsgType type;
        UpdateLock updateLock = UpdateLock::None;
    };
    // Every case must leave the file byte for byte as it was and show one error box. A bad
    // signature gives the incompatible text, a lock or write failure gives the header text, and an
    // update's lock gives the updating text.
    const Case cases[] = {
        {"signature", wrongCase, 0, 0, kIncompatible, MsgType::Error},
        {"not an archive", "texte", 0, 0, kIncompatible, MsgType::Error},
        {"exclusive lock", "", LOCK_EX, 0, kHeaderFailed, MsgType::Error},
        {"shared lock", "", LOCK_SH, 0, kHeaderFailed, MsgType::Error},
        {"disk full", "", 0, ENOSPC, kHeaderFailed, MsgType::Error},
        // An update of the same archive, unattended or in this window, would rename its new
        // archive over the rewritten one.
        {"update in another process", "", 0, 0, kUpdating, MsgType::Error,
         UpdateLock::OtherProcess},
        {"update in this process", "", 0, 0, kUpdating, MsgType::Error, UpdateLock::ThisProcess},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.content.empty())
            WriteMarkedArchive();
        else
            dir.write("backup.qmz", c.content);
        const std::string before = ReadWholeFile(host.session.ArchiveFile());
        host.boxes.clear();

        int ready[2], release[2];
        pid_t holder = -1;
        // A child process takes the lock, so it is held by another process rather than by this
        // one.
        if (c.lockOp != 0 || c.updateLock == UpdateLock::OtherProcess) {
            ASSERT_EQ(::pipe(ready), 0);
            ASSERT_EQ(::pipe(release), 0);
            holder = ::fork();
            ASSERT_GE(holder, 0);
            // Child: takes flock on the archive or builds an ArchiveLock, reports 'y' or 'n' on
            // ready, then waits on release.
            if (holder == 0) {
                char go = 'n';
                {
                    std::optional<ArchiveLock> updateLock;
                    if (c.lockOp != 0) {
                        const int fd = ::open(host.session.ArchiveFile().c_str(), O_RDONLY);
                        go = ::flock(fd, c.lockOp) == 0 ? 'y' : 'n';
                    } else {
                        updateLock.emplace(host.session.ArchiveFile());
                        go = updateLock->Acquired() ? 'y' : 'n';
                    }
                    (void)!::write(ready[1], &go, 1);
                    (void)!::read(release[0], &go, 1);
                } // the update's lock lets go as a finished update does
                ::_exit(0);
            }
            char locked = 0;
            // The parent waits until the child holds its lock before running the rewrite.
            ASSERT_EQ(::read(ready[0], &locked, 1), 1);
            ASSERT_EQ(locked, 'y');
        }
        std::optional<ArchiveLock> ownLock;
        if (c.updateLock == UpdateLock::ThisProcess) {
            ownLock.emplace(host.session.ArchiveFile());
            ASSERT_TRUE(ownLock->Acquired());
        }
        {
            // While the hook is set, every write fails with c.writeError; the scope ends before
            // any check.
            std::optional<ScopedWriteFault> fault;
            if (c.writeError != 0)
                fault.emplace(
                    [&](const std::string&, std::int64_t, std::size_t) { return c.writeError; });
            UpdateArchiveHeader(host);
        }
        // Lets the child go, so it drops its lock and exits, then reaps it and closes both pipes.
        if (holder > 0) {
            (void)!::write(release[1], "x", 1);
            int status = 0;
            ::waitpid(holder, &status, 0);
            for (int fd : {ready[0], ready[1], release[0], release[1]})
                ::close(fd);
        }

        if (ownLock) {
            // The refused rewrite leaves the holder's lock file in place.
            EXPECT_TRUE(std::filesystem::exists(ownLock->LockFile()));
            ownLock.reset();
        }

        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].type, c.type);
        EXPECT_EQ(host.boxes[0].buttons, platform::mbOK);
        EXPECT_EQ(host.boxes[0].text, c.text);
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
    }

    // Once the update is over, the rewrite goes through.
    WriteMarkedArchive();
    host.boxes.clear();
    UpdateArchiveHeader(host);
    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{kHeaderDone});
    // The rewrite takes and drops the update's lock itself, leaving no lock file.
    EXPECT_FALSE(std::filesystem::exists(ArchiveLock::LockFileFor(host.session.ArchiveFile())));
}

TEST_F(UpdateHeaderTest, LeavesTheListingAndTheWindowAlone) {
    WriteMarkedArchive();
    LoadArchive(host, false, nullptr);
    // These marks are set after the load; the rewrite must leave them all.
    host.session.SetListChanged(true);
    host.status = "inchangé";
    const int rows = host.listing.Count();
    host.session.SetCommentText("Autre");

    UpdateArchiveHeader(host);

    EXPECT_EQ(host.listing.Count(), rows);
    // ListChanged stays true: the rewrite touches the header only, not the listing.
    EXPECT_TRUE(host.session.ListChanged());
    EXPECT_EQ(host.status, "inchangé");
    EXPECT_EQ(host.session.CommentText(), "Autre");
}

namespace {

// Bytes this process has read through read(2) and its kin, or nullopt where the system does
// not count them.
std::optional<long long> BytesReadSoFar() {
    // The rchar line is the first of /proc/self/io and is matched by the format; any other layout
    // gives nullopt.
    std::FILE* io = std::fopen("/proc/self/io", "r");
    if (io == nullptr)
        return std::nullopt;
    long long rchar = -1;
    const int got = std::fscanf(io, "rchar: %lld", &rchar);
    std::fclose(io);
    return got == 1 ? std::optional<long long>(rchar) : std::nullopt;
}

} // namespace

TEST_F(LoadArchiveTest, TheLoadReadsTheRecordsAndSkipsTheMembersData) {
    // Large members far apart, then many small ones close together.
    std::vector<Member> members;
    // Twenty members of 2 << 20 = 2097152 bytes each; reading even one of them would go far past
    // the bound below.
    for (int i = 0; i < 20; ++i)
        members.push_back({"/loin/", "gros" + std::to_string(i), 2 << 20, Packed(kArchivedAt),
                           std::string(2 << 20, 'd'), std::nullopt});
    // Two hundred members of 300 bytes, so several records fall within one 4096-byte block.
    for (int i = 0; i < 200; ++i)
        members.push_back({"/pres/", "petit" + std::to_string(i), 300, Packed(kArchivedAt),
                           std::string(300, 'p'), std::nullopt});
    WriteArchive(members);
    const std::optional<long long> before = BytesReadSoFar();
    if (!before)
        GTEST_SKIP() << "/proc/self/io does not count the bytes read";

    // Only the load runs between the two readings; the archive was written before.
    LoadArchive(host, false, nullptr);

    const long long read = *BytesReadSoFar() - *before;
    ASSERT_EQ(host.listing.Count(), 220);
    // At most one small block per record, and the small members' data where they stand close.
    EXPECT_LE(read, 220 * 4096);
    // Every record is read in full at least once.
    EXPECT_GE(read, 220 * static_cast<long long>(kArchiveEntrySize));
}
