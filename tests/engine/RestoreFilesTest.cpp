/*
 * Checks RestoreFiles, which reads the session's archive and writes its members back to disk as
 * the globals RestoreMode, RestoreToOrigin, RestoreRebuildTree and RestoreFolder direct. Each test
 * builds an archive image with ArchiveBytes (a header, then an entry record and the stored data
 * per member), writes it to backup.qmz, may fill the recorder's listing through Select, runs
 * RestoreFiles and checks the files, boxes, labels and progress left. SetUp resets the globals;
 * TearDown clears the mounts file and write fault hook and checks that no "tempQMZ" file is left.
 * Later tests tune ParallelExpander through ExpanderSeams, inject write faults and run as another
 * user.
 */
#include "common/EngineRecorder.h"
#include "common/GzipFixture.h"
#include "common/GzipMembers.h"
#include "common/HangGuard.h"
#include "common/OtherUser.h"
#include "common/PeakMemory.h"
#include "common/SmallDisk.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ParallelExpander.h"
#include "engine/RestoreMember.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Mounts.h"
#include "platform/RunFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using platform::MsgType;

namespace {

// Members built with braces rather than through M keep their data raw, so a test can store bytes
// that are not gzip, are cut short or have one byte changed.
struct Member {
    std::string folder;
    std::string name;
    std::string data;                       // member data as stored
    std::optional<std::int32_t> packedSize; // a damaged size field; else the data's length
};

// Compresses the content with GzipOf and leaves packedSize empty, so Add writes the compressed
// length into the record; M(tmp / "out/", "a.txt", "a") stores a gzip member that restores to the
// single byte "a".
Member M(const std::string& folder, const std::string& name, const std::string& content) {
    return {folder, name, GzipOf(content), std::nullopt};
}

// The bytes of an archive, built member by member.
class ArchiveBytes {
public:
    // The image starts with the header MakeArchiveHeader("test") returns, so the first record lies
    // at the header's size and a row Position of 0 never names a record.
    ArchiveBytes() {
        const TArchiveHeader header = MakeArchiveHeader("test");
        bytes.assign(reinterpret_cast<const char*>(header.Bytes.data()), header.Bytes.size());
    }
    // Appends one member's entry record and then its data, and returns the builder so Add calls
    // chain.
    ArchiveBytes& Add(const Member& m) {
        // Taken before appending, so positions[i] is the offset of member i's record, the value
        // Select passes as a row's Position.
        positions.push_back(static_cast<std::int64_t>(bytes.size()));
        TArchiveEntry e;
        e.SetName(m.name);
        e.SetPath(m.folder);
        // The size field tells the reader how many data bytes follow the record; a packedSize that
        // differs from the data's length makes the reader's next step land inside other bytes or
        // past the end.
        e.SetPackedSize(m.packedSize.value_or(static_cast<std::int32_t>(m.data.size())));
        bytes.append(reinterpret_cast<const char*>(e.Bytes.data()), e.Bytes.size());
        bytes += m.data;
        return *this;
    }

    // The whole archive file; tests may resize it or change single bytes before writing it.
    std::string bytes;
    std::vector<std::int64_t> positions;
};

// Every file below a folder, as paths relative to it.
std::set<std::string> FilesBelow(const std::string& folder) {
    // The iterator does not descend into linked folders and is_directory follows links, so a link
    // to a folder is left out while a link to a file, or a dangling link, is listed. A missing
    // folder makes the walk throw.
    std::set<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (!e.is_directory())
            files.insert(fs::relative(e.path(), folder).string());
    return files;
}

// Paths holding "tempQMZ" anywhere; TearDown expects none after every test.
std::vector<std::string> TempLeftovers(const std::string& folder) {
    std::vector<std::string> found;
    for (const std::string& f : FilesBelow(folder))
        if (f.find("tempQMZ") != std::string::npos)
            found.push_back(f);
    return found;
}

// Every entry below a folder, links not followed and folders included.

struct stat StatOf(const std::string& path) {
    // lstat, so a link is described itself, not its target; on failure the expectation fails and a
    // zeroed stat comes back.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// stat follows links; a missing path gives false.
bool OwnerCanWrite(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

// Runs the scope in another working folder.
class CurrentFolder {
public:
    // The current folder is saved before the change so the destructor can return to it; a missing
    // folder makes the constructor throw before anything changes.
    explicit CurrentFolder(const std::string& folder) : m_saved(fs::current_path()) {
        fs::current_path(folder);
    }
    ~CurrentFolder() { fs::current_path(m_saved); }

private:
    fs::path m_saved;
};

// Each test gets a new TempFolder tmp, a work folder inside it that the session uses for its
// temporary files, and an EngineRecorder host that records the boxes, labels and progress
// RestoreFiles reports.
class RestoreFilesTest : public ::testing::Test {
protected:
    // The trailing slash in work matters: several write fault hooks compare written paths with it
    // by prefix.
    void SetUp() override {
        work = tmp / "work/";
        fs::create_directories(work);
        host.session.SetTempDir(work);
        host.session.SetArchiveFile(tmp / "backup.qmz");
        // These settings are process-wide globals read by RestoreFiles; resetting them keeps one
        // test's road or stop flag out of the next. The defaults restore every member to its
        // stored folder.
        RestoreMode = 0;
        RestoreToOrigin = true;
        RestoreRebuildTree = false;
        RestoreFolder.clear();
        StopRequested = false;
    }
    // Runs even when an assertion ended the test early, so the mounts file and the hook never leak
    // into the next test; the leftover check covers the whole temp folder, work folder included.
    void TearDown() override {
        platform::SetMountsFile("");
        platform::SetWriteFaultHook(nullptr);
        RestoreFolder.clear();
        StopRequested = false;
        EXPECT_EQ(TempLeftovers(tmp.path()), std::vector<std::string>{});
    }

    // backup.qmz is the file SetUp named as the session's archive, so each call replaces what
    // RestoreFiles will read.
    void WriteArchive(const ArchiveBytes& a) { tmp.write("backup.qmz", a.bytes); }

    // Adds a listing row for a stored file: caption and folder split from the full path, the
    // offset where its member's record should start, and whether the row is selected. Tests set
    // RestoreMode to 1 when the rows are to be used.
    void Select(const std::string& fullPath, std::optional<std::int64_t> position,
                bool selected = true) {
        TListingRow& row = host.listing.Add();
        row.Caption = platform::ExtractFileName(fullPath);
        row.Folder = platform::ExtractFilePath(fullPath);
        // nullopt gives a row with no member, which RestoreFiles reports in an information box.
        row.Position = position;
        row.SetSelected(selected);
    }

    TempFolder tmp;
    std::string work;
    EngineRecorder host;
};

// Restores every member to its stored folder: a deep folder is made, a read-only file is replaced
// and becomes writable again, and a link standing at a target's name gives way to a regular file
// while its target stays as it was.
TEST_F(RestoreFilesTest, AllMembersGoBackToStoredFoldersReplacingReadOnlyFiles) {
    // The old content is longer than the new, so a file written over without being cut would keep
    // a tail of old bytes.
    const std::string old = tmp.write("old.txt", "the old content, longer than the new");
    ::chmod(old.c_str(), 0444);
    // A link at a target's place is replaced, never written through.
    const std::string outside = tmp.write("outside.txt", "untouched");
    fs::create_symlink(outside, tmp / "link.txt");
    WriteArchive(ArchiveBytes()
                     .Add(M(tmp / "a/b/c/d/", "deep.txt", "deep"))
                     .Add(M(tmp.path(), "old.txt", "new"))
                     .Add(M(tmp.path(), "link.txt", "restored")));
    // Three members and a maximum of 3, so the bar ends full at 3.
    host.progressMax = 3;

    RestoreFiles(host);

    EXPECT_EQ(ReadWholeFile(tmp / "a/b/c/d/deep.txt"), "deep");
    EXPECT_EQ(ReadWholeFile(old), "new");
    EXPECT_TRUE(OwnerCanWrite(old));
    EXPECT_EQ(ReadWholeFile(outside), "untouched");
    EXPECT_FALSE(fs::is_symlink(tmp / "link.txt"));
    EXPECT_EQ(ReadWholeFile(tmp / "link.txt"), "restored");
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(host.progressPosition, 3);
    // One label per member, in archive order.
    EXPECT_EQ(host.labelFiles, (std::vector<std::string>{"Fichier : deep.txt", "Fichier : old.txt",
                                                         "Fichier : link.txt"}));
    // labelPath keeps the folder of the last member shown, here link.txt's folder tmp.
    EXPECT_EQ(host.labelPath, "Dossier : " + tmp.path());
    EXPECT_FALSE(host.busy);
}

// Flat restore: stored folders are dropped and every member lands directly in the chosen folder,
// which is made when missing; of the two same.txt members the second, from /w/, is written last
// and stays.
TEST_F(RestoreFilesTest, ChosenFolderTakesEveryMemberFlatAndTheLaterOfTwoNamesWins) {
    WriteArchive(ArchiveBytes()
                     .Add(M("/x/", "same.txt", "first"))
                     .Add(M("/y/z/", "other.txt", "other"))
                     .Add(M("/w/", "same.txt", "second")));
    RestoreToOrigin = false;
    RestoreFolder = tmp / "R/";

    RestoreFiles(host);

    EXPECT_EQ(FilesBelow(RestoreFolder), (std::set<std::string>{"same.txt", "other.txt"}));
    EXPECT_EQ(ReadWholeFile(RestoreFolder + "same.txt"), "second");
    EXPECT_TRUE(host.boxes.empty());
}

// With RestoreRebuildTree the stored folder is appended below the chosen one without its leading
// slash: "/a/b/" gives R/a/b/ and "/" gives R/ itself.
TEST_F(RestoreFilesTest, RebuiltTreeDropsTheLeadingSlashOfTheStoredFolder) {
    WriteArchive(ArchiveBytes().Add(M("/a/b/", "name.txt", "ab")).Add(M("/", "top.txt", "top")));
    RestoreToOrigin = false;
    RestoreRebuildTree = true;
    RestoreFolder = tmp / "R/";

    RestoreFiles(host);

    EXPECT_EQ(FilesBelow(RestoreFolder), (std::set<std::string>{"a/b/name.txt", "top.txt"}));
    EXPECT_EQ(ReadWholeFile(tmp / "R/a/b/name.txt"), "ab");
    EXPECT_EQ(host.labelPath, "Dossier : " + tmp / "R/");
}

// The mounts file lists the cd folder as an iso9660 mount, so the first member's destination
// counts as a CD-ROM; each mode must warn once, show the cancelled label for that member, create
// nothing there and still restore the member after it.
TEST_F(RestoreFilesTest, CDRomDestinationIsRefusedAndTheMembersAfterItAreRestored) {
    fs::create_directories(tmp / "cd");
    const std::string cd = platform::CanonicalPath(tmp / "cd");
    // The mount point is the canonical path, the same form the stored folder is given below, so
    // the two compare equal.
    tmp.write("mounts", "/dev/sda1 / ext4 rw 0 0\n/dev/sr0 " + cd + " iso9660 ro 0 0\n");
    platform::SetMountsFile(tmp / "mounts");
    const ArchiveBytes archive = ArchiveBytes()
                                     .Add(M(cd + "/docs/", "a.txt", "on the disc"))
                                     .Add(M(tmp / "ok/", "b.txt", "bee"));
    WriteArchive(archive);

    // Mode 1 restores the two rows, both selected; the recorder is cleared so each pass checks
    // only its own boxes and labels.
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        RestoreMode = mode;
        host.boxes.clear();
        host.labelFiles.clear();
        host.listing.Clear();
        Select(cd + "/docs/a.txt", archive.positions[0]);
        Select(tmp / "ok/b.txt", archive.positions[1]);
        // Removed so the second pass must write b.txt again rather than find the first pass's
        // copy.
        fs::remove_all(tmp / "ok");

        RestoreFiles(host);

        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].type, MsgType::Warning);
        EXPECT_EQ(host.boxes[0].buttons, platform::mbOK);
        EXPECT_EQ(host.boxes[0].text,
                  "Impossible de restaurer le fichier < " + cd +
                      "/docs/a.txt >,\r"
                      "sur un CDROM, choisissez un autre dossier de destination.");
        // The refusal shows as the label "Opération annulée" between the refused member's label
        // and the next one.
        EXPECT_EQ(host.labelFiles, (std::vector<std::string>{"Fichier : a.txt", "Opération annulée",
                                                             "Fichier : b.txt"}));
        EXPECT_FALSE(fs::exists(cd + "/docs"));
        EXPECT_EQ(ReadWholeFile(tmp / "ok/b.txt"), "bee");
    }
}

// StopRequested is set while 2.txt is shown: 1.txt and 2.txt are written, 3.txt's label appears
// but its file is not; a second run clears the flag and restores all four.
TEST_F(RestoreFilesTest, StopKeepsTheMembersBeforeTheOneShownAndTheNextRunStartsAfresh) {
    ArchiveBytes archive;
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"})
        archive.Add(M(tmp / "out/", name, name));
    WriteArchive(archive);
    // The stop button is pressed while the second member is being shown.
    host.onProcessMessages = [](EngineRecorder& h) {
        // Called at each of the restore's pauses; the flag is set only once the label names 2.txt.
        if (h.labelFile == "Fichier : 2.txt")
            StopRequested = true;
    };

    RestoreFiles(host);

    // 2.txt is complete although the stop came while it was shown.
    EXPECT_EQ(FilesBelow(tmp / "out"), (std::set<std::string>{"1.txt", "2.txt"}));
    EXPECT_EQ(host.labelFile, "Fichier : 3.txt");
    EXPECT_TRUE(StopRequested);

    host.onProcessMessages = nullptr;
    // The flag is still true here; the run ends with it false and all four files present, so
    // RestoreFiles resets it instead of stopping at once.
    RestoreFiles(host);

    EXPECT_EQ(FilesBelow(tmp / "out"), (std::set<std::string>{"1.txt", "2.txt", "3.txt", "4.txt"}));
    EXPECT_FALSE(StopRequested);
}

// Only 2.txt and 4.txt are selected. The bar moves one step per restored row but never past its
// maximum: a maximum of 10 gives 2, 1 gives 1, and 0 stays 0.
TEST_F(RestoreFilesTest, SelectionRestoresSelectedRowsAndStepsTheBarForThemOnly) {
    ArchiveBytes archive;
    for (const char* name : {"1.txt", "2.txt", "3.txt", "4.txt"})
        archive.Add(M(tmp / "out/", name, name));
    WriteArchive(archive);
    RestoreMode = 1;
    // Rows for 1.txt to 4.txt at their real offsets; i % 2 == 1 selects the second and fourth.
    for (int i = 0; i < 4; ++i)
        Select(tmp / "out/" + std::to_string(i + 1) + ".txt", archive.positions[i], i % 2 == 1);

    const struct {
        int max;
        int expected;
    } cases[] = {{10, 2}, {1, 1}, {0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max);
        fs::remove_all(tmp / "out");
        host.progressMax = c.max;
        host.progressPosition = 0;

        RestoreFiles(host);

        EXPECT_EQ(host.progressPosition, c.expected);
        EXPECT_EQ(FilesBelow(tmp / "out"), (std::set<std::string>{"2.txt", "4.txt"}));
        EXPECT_EQ(ReadWholeFile(tmp / "out/4.txt"), "4.txt");
    }
    EXPECT_TRUE(host.boxes.empty());
}

// A row without a member gets an information box; rows whose Position is not the start of that
// file's record are passed over with no box, and only the row with b's true offset restores b.txt.
TEST_F(RestoreFilesTest, SelectionPassesOverRowsWithoutTheirMember) {
    ArchiveBytes archive;
    archive.Add(M(tmp / "out/", "a.txt", "a")).Add(M(tmp / "out/", "b.txt", "b"));
    WriteArchive(archive);
    RestoreMode = 1;
    Select(tmp / "out/new.txt", std::nullopt);
    // Positions that name no record of this file: silently passed over.
    const std::int64_t b = archive.positions[1];
    // positions[0] starts a.txt's record, not b.txt's; positions[1] + 1 falls inside b's record;
    // the others are negative, zero, inside the file off any record start, or far past its end.
    for (const std::int64_t position :
         {archive.positions[0], archive.positions[1] + 1, std::int64_t(-5), std::int64_t(0),
          std::int64_t(101), std::int64_t(archive.bytes.size()) - 10, std::int64_t(9999999999999)})
        Select(tmp / "out/b.txt", position);
    Select(tmp / "out/b.txt", b);

    RestoreFiles(host);

    // Only the row without a member raises a box; a.txt is not restored even though positions[0]
    // is a real record.
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].type, MsgType::Information);
    EXPECT_EQ(host.boxes[0].text, "Le fichier < new.txt > ne se trouve pas dans l'archive");
    EXPECT_EQ(FilesBelow(tmp / "out"), (std::set<std::string>{"b.txt"}));
}

// Each case stores one member whose name or folder would leave its destination, followed by a good
// member; the bad one must raise exactly one error box with the given text and write nothing
// anywhere below tmp, and the good one must still be restored.
TEST_F(RestoreFilesTest, NamesAndFoldersThatLeadElsewhereAreRefused) {
    enum Where { Origin, Flat, Rebuilt };
    // Built with an explicit length so the NUL byte stays inside the string; the expected messages
    // show it as "?".
    const std::string nul("a\0b", 3);
    const std::string nulFolder("/ok\0evil/", 9);
    const struct {
        Where where;
        std::string folder;
        std::string name;
        std::string message;
    } cases[] = {
        {Flat, "/d/", "",
         "Le nom du fichier <  > n'est pas valide,\rce fichier n'est pas restauré."},
        {Flat, "/d/", ".",
         "Le nom du fichier < . > n'est pas valide,\rce fichier n'est pas restauré."},
        {Flat, "/d/", "..",
         "Le nom du fichier < .. > n'est pas valide,\rce fichier n'est pas restauré."},
        {Flat, "/d/", "../evil.txt",
         "Le nom du fichier < ../evil.txt > n'est pas valide,\rce fichier n'est pas restauré."},
        {Rebuilt, "/d/", "sub/evil.txt",
         "Le nom du fichier < sub/evil.txt > n'est pas valide,\rce fichier n'est pas restauré."},
        {Origin, tmp.path(), nul,
         "Le nom du fichier < a?b > n'est pas valide,\rce fichier n'est pas restauré."},
        {Rebuilt, "/../evil/", "e.txt",
         "Le dossier < /../evil/ > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Rebuilt, "/a/../../", "e.txt",
         "Le dossier < /a/../../ > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Rebuilt, "..", "e.txt",
         "Le dossier < .. > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Rebuilt, nulFolder, "e.txt",
         "Le dossier < /ok?evil/ > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Origin, "C:\\Docs\\", "e.txt",
         "Le dossier < C:\\Docs\\ > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Origin, "relative/", "e.txt",
         "Le dossier < relative/ > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas "
         "restauré."},
        {Origin, "", "e.txt",
         "Le dossier <  > du fichier < e.txt > n'est pas valide,\rce fichier n'est pas restauré."},
    };
    // Anything relative to the working folder would land in cwd/.
    fs::create_directories(tmp / "cwd/R");
    // Working from tmp/cwd means any path resolved against the current folder would land under tmp
    // and show up in the file comparison below.
    const CurrentFolder inCwd(tmp / "cwd");
    // Taken once, before any archive is written; each pass expects exactly these files plus
    // backup.qmz and the good member.
    const std::set<std::string> before = FilesBelow(tmp.path());

    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        RestoreToOrigin = c.where == Origin;
        RestoreRebuildTree = c.where == Rebuilt;
        RestoreFolder = tmp / "cwd/R/";
        // The good member's stored folder: absolute under tmp for the stored-folder road, "/good/"
        // otherwise, so flat gives R/ok.txt and rebuilt gives R/good/ok.txt.
        const std::string goodFolder = c.where == Origin ? tmp / "good/" : "/good/";
        const std::string good = c.where == Origin ? "good/ok.txt"
                                 : c.where == Flat ? "cwd/R/ok.txt"
                                                   : "cwd/R/good/ok.txt";
        // Both modes must refuse the same member; in mode 1 the two rows, both selected, match the
        // two records.
        for (int mode : {0, 1}) {
            RestoreMode = mode;
            const ArchiveBytes archive = ArchiveBytes()
                                             .Add({c.folder, c.name, GzipOf("evil"), std::nullopt})
                                             .Add(M(goodFolder, "ok.txt", "good"));
            WriteArchive(archive);
            host.listing.Clear();
            Select(c.folder + c.name, archive.positions[0]);
            Select(goodFolder + "ok.txt", archive.positions[1]);
            host.boxes.clear();

            RestoreFiles(host);

            ASSERT_EQ(host.boxes.size(), 1u) << mode;
            EXPECT_EQ(host.boxes[0].type, MsgType::Error);
            EXPECT_EQ(host.boxes[0].text, c.message);
            std::set<std::string> expected = before;
            expected.insert({"backup.qmz", good});
            EXPECT_EQ(FilesBelow(tmp.path()), expected) << mode;
            // The good file is removed so the next pass must write it again; an emptied folder may
            // stay, which FilesBelow does not list.
            fs::remove(tmp / good);
        }
    }
}

// Every way a member can fail to expand must leave the read-only target with its old bytes, still
// read-only, with nothing beside it and nothing in the work folder, in both modes.
TEST_F(RestoreFilesTest, DamagedMemberDataLeavesTheExistingFileAsItWas) {
    const std::string content = "the new content that must never half-replace the old one";
    const std::string good = GzipOf(content);
    // changed replaces one byte of the good gzip member; byte 2 is the gzip compression method
    // field. flipped changes a byte counted from the end: the trailer keeps the check value in the
    // eighth to fifth bytes from the end and the length in the last four, which flipped(6) and
    // flipped(3) reach.
    auto changed = [&good](std::size_t at, char value) { return WithByte(good, at, value); };
    auto flipped = [&good](std::size_t fromEnd) { return WithByteFlippedFromEnd(good, fromEnd); };
    const struct {
        const char* what;
        std::string data;
        std::optional<std::int32_t> packedSize;
        bool fullDisk;
    } cases[] = {
        {"bad method", changed(2, 9), std::nullopt, false},
        {"header cut short", good.substr(0, 7), std::nullopt, false},
        {"gzip member cut short", good.substr(0, good.size() - 12), std::nullopt, false},
        {"trailer cut short", good.substr(0, good.size() - 2), std::nullopt, false},
        {"gzip check fails", flipped(6), std::nullopt, false},
        {"length check fails", flipped(3), std::nullopt, false},
        {"data ends before its size", good, static_cast<std::int32_t>(good.size() + 50), false},
        {"full disk", good, std::nullopt, true},
    };
    // Made read-only, so a restore that replaced it would also have made it writable, which the
    // OwnerCanWrite check would see.
    const std::string target = tmp.write("keep/precious.txt", "precious old bytes");
    ::chmod(target.c_str(), 0444);

    for (const auto& c : cases) {
        for (const int mode : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", all" : ", selection"));
            const ArchiveBytes archive =
                ArchiveBytes().Add({tmp / "keep/", "precious.txt", c.data, c.packedSize});
            WriteArchive(archive);
            RestoreMode = mode;
            host.listing.Clear();
            Select(tmp / "keep/precious.txt", archive.positions[0]);
            // For the full-disk case every write to a path holding /keep/ fails with ENOSPC,
            // whatever file the restore writes there.
            if (c.fullDisk)
                platform::SetWriteFaultHook([](const std::string& path, std::int64_t, std::size_t) {
                    return path.find("/keep/") != std::string::npos ? ENOSPC : 0;
                });
            host.boxes.clear();

            RestoreFiles(host);

            // Cleared before the assertions, so an ASSERT that ends the test cannot leave the hook
            // active for the next pass.
            platform::SetWriteFaultHook(nullptr);
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Error);
            EXPECT_EQ(host.boxes[0].text, "Impossible de décompresser le fichier < precious.txt >");
            EXPECT_EQ(ReadWholeFile(target), "precious old bytes");
            EXPECT_FALSE(OwnerCanWrite(target));
            // Only the target itself: neither a temporary file nor a partial copy stayed in its
            // folder.
            EXPECT_EQ(EntriesBelow(tmp / "keep"), std::set<std::string>{"precious.txt"});
            EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
        }
    }
}

// Gzip data with optional header fields, with several concatenated gzip members, or with bytes
// after the member, restores to the whole text and raises no box.
TEST_F(RestoreFilesTest, MembersWithHeaderFieldsOrSeveralGzipMembersAreRestoredWhole) {
    const std::string text = "le contenu restauré\n";
    const struct {
        const char* what;
        std::string data;
        std::string expected;
    } cases[] = {
        {"file name and comment", GzipWith({.name = "a.txt", .comment = "remarque"}, text), text},
        {"extra field and header CRC", GzipWith({.extra = "xy", .headerCrc = true}, text), text},
        {"two gzip members", GzipOf("premier, ") + GzipWith({.name = "b"}, text),
         "premier, " + text},
        {"bytes after the gzip member", GzipOf(text) + "fin", text},
        // Data that does not begin with 1F 8B is restored unchanged.
        {"data that is not gzip", text, text},
        {"a changed magic byte", WithByte(GzipOf(text), 0, '\x1E'),
         WithByte(GzipOf(text), 0, '\x1E')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old file is written again each pass so every case replaces an existing file.
        tmp.write("out/f.txt", "old");
        WriteArchive(ArchiveBytes().Add({tmp / "out/", "f.txt", c.data, std::nullopt}));
        host.boxes.clear();

        RestoreFiles(host);

        EXPECT_TRUE(host.boxes.empty());
        // With two members the texts join, "premier, " then the text; the trailing "fin" is not
        // written.
        EXPECT_EQ(ReadWholeFile(tmp / "out/f.txt"), c.expected);
        EXPECT_EQ(EntriesBelow(tmp / "out"), std::set<std::string>{"f.txt"});
    }
}

// Restored files must carry the bits a new file made with 0666 gets under the umask, both when new
// and when replacing a 0400 file; with mask 027, for example, 0666 & ~027 gives 0640.
TEST_F(RestoreFilesTest, NewAndReplacedFilesTakeTheModeOfAnyNewFileUnderTheUmask) {
    // The umask is process-wide, so the old one is kept and put back after the loop.
    const mode_t saved = ::umask(022);
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(027), mode_t(077)}) {
        SCOPED_TRACE(mask);
        ::umask(mask);
        fs::remove_all(tmp / "out");
        const std::string old = tmp.write("out/old.txt", "old");
        ::chmod(old.c_str(), 0400);
        WriteArchive(ArchiveBytes()
                         .Add(M(tmp / "out/", "new.txt", "new"))
                         .Add(M(tmp / "out/", "old.txt", "replaced")));

        RestoreFiles(host);

        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(ReadWholeFile(old), "replaced");
        // Masked with 07777 so only permission, set-id and sticky bits are compared, not the file
        // type.
        for (const char* name : {"new.txt", "old.txt"})
            EXPECT_EQ(StatOf(tmp / "out/" + name).st_mode & 07777, 0666u & ~mask) << name;
        EXPECT_EQ(EntriesBelow(tmp / "out"), (std::set<std::string>{"new.txt", "old.txt"}));
    }
    ::umask(saved);
}

// Every write under the work folder fails, yet both members are restored with no box, and the work
// folder stays empty.
TEST_F(RestoreFilesTest, FullWorkFolderDoesNotStopARestoreThatWritesNothingThere) {
    const std::string target = tmp.write("keep/a.txt", "old");
    WriteArchive(
        ArchiveBytes().Add(M(tmp / "keep/", "a.txt", "new")).Add(M(tmp / "keep/", "b.txt", "b")));
    // rfind(work, 0) == 0 is a prefix test: the path begins with the work folder.
    platform::SetWriteFaultHook([this](const std::string& path, std::int64_t, std::size_t) {
        return path.rfind(work, 0) == 0 ? ENOSPC : 0;
    });

    RestoreFiles(host);

    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(ReadWholeFile(target), "new");
    EXPECT_EQ(ReadWholeFile(tmp / "keep/b.txt"), "b");
    EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
    EXPECT_FALSE(host.busy);
}

// A record whose size field sends the reader backwards or past the end, or that is cut short, ends
// the walk: the member before it is restored, the damaged one gets one box, and the one after is
// never reached.
TEST_F(RestoreFilesTest, DamagedRecordEndsTheWalkAfterTheMembersBeforeIt) {
    const struct {
        const char* what;
        std::optional<std::int32_t> packedSize;
        std::size_t cutRecordTo; // 0: the record is whole
    } cases[] = {
        {"size leads back onto the same record", -416, 0},
        {"size leads back to the first record", -1000, 0},
        {"size beyond the file", 0x7FFFFFF0, 0},
        {"record cut short", std::nullopt, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(tmp / "out");
        ArchiveBytes archive;
        // The first member has no data, so a record cut after it finds a PackedSize of 0 left
        // in the record buffer.
        archive.Add({tmp / "out/", "a.txt", "", std::nullopt})
            .Add({tmp / "out/", "b.txt", GzipOf("b"), c.packedSize});
        archive.Add(M(tmp / "out/", "c.txt", "c"));
        // Keeps only 200 bytes of b.txt's record and drops everything after it.
        if (c.cutRecordTo != 0)
            archive.bytes.resize(static_cast<std::size_t>(archive.positions[1]) + c.cutRecordTo);
        WriteArchive(archive);
        host.boxes.clear();
        host.progressMax = 10;
        host.progressPosition = 0;

        RestoreFiles(host);

        // c.txt lies after the damaged record, so it is absent in every case.
        EXPECT_EQ(FilesBelow(tmp / "out"), std::set<std::string>{"a.txt"});
        EXPECT_EQ(host.BoxTexts(),
                  std::vector<std::string>{"Impossible de décompresser le fichier < b.txt >"});
        // One step for a.txt and one for b.txt, whose failure still counts; c.txt adds none.
        EXPECT_EQ(host.progressPosition, 2);
    }
}

// One changed byte in the file makes RestoreFiles refuse the whole file with the
// incompatible-archive error and restore nothing.
TEST_F(RestoreFilesTest, FileThatIsNoArchiveRestoresNothing) {
    std::string bytes = ArchiveBytes().Add(M(tmp / "out/", "a.txt", "a")).bytes;
    bytes[5] = 'v';
    tmp.write("backup.qmz", bytes);

    RestoreFiles(host);

    EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{std::string(kMsgIncompatibleArchive)});
    EXPECT_EQ(host.boxes[0].type, MsgType::Error);
    EXPECT_FALSE(fs::exists(tmp / "out"));
}

// The three destinations a restore can take, used for trace names and by UseRoad.
enum class Road { Origin, Flat, Rebuilt };

const char* NameOf(Road road) {
    return road == Road::Origin ? "stored folders"
           : road == Road::Flat ? "chosen folder"
                                : "rebuilt tree";
}

// The restore settings of a road; the chosen folder is tmp/R/.
void UseRoad(Road road, const TempFolder& tmp) {
    // Sets the three globals for a road; only the stored-folder road leaves RestoreFolder empty.
    RestoreToOrigin = road == Road::Origin;
    RestoreRebuildTree = road == Road::Rebuilt;
    RestoreFolder = road == Road::Origin ? std::string() : tmp / "R/";
}

// With the rebuilt tree, a link found in any folder between R and the target stops that member
// with an error naming the link, whether it leads outside R, inside it or nowhere; nothing is
// written through it, and members before and after are restored.
TEST_F(RestoreFilesTest, LinkMetBelowTheChosenFolderRefusesTheMemberAndNamesIt) {
    const struct {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        std::string storedFolder;
        std::string link; // below R/
    } cases[] = {
        {"link to a folder outside",
         [](const TempFolder& t) { fs::create_directory_symlink("../outside", t / "R/home"); },
         "/home/u/", "home"},
        {"link deeper down",
         [](const TempFolder& t) {
             fs::create_directories(t / "R/a");
             fs::create_directory_symlink(t / "outside", t / "R/a/b");
         },
         "/a/b/c/", "a/b"},
        {"link to a folder inside",
         [](const TempFolder& t) {
             fs::create_directories(t / "R/real/u");
             fs::create_directory_symlink("real", t / "R/home");
         },
         "/home/u/", "home"},
        {"dangling link",
         [](const TempFolder& t) { fs::create_symlink(t / "outside/none", t / "R/home"); },
         "/home/u/", "home"},
    };
    // The stored folders map below R: "/home/u/" to R/home/u/, whose R/home is the planted link,
    // and "/a/b/c/" to R/a/b/c/, whose R/a/b is one. The relative target "../outside" resolves
    // from R to tmp/outside.
    UseRoad(Road::Rebuilt, tmp);
    for (const auto& c : cases) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::string(c.what) + (mode == 0 ? ", all" : ", selection"));
            fs::remove_all(tmp / "R");
            fs::remove_all(tmp / "outside");
            fs::create_directories(tmp / "R");
            fs::create_directories(tmp / "outside");
            c.plant(tmp);
            // Recorded after planting, so the comparison below checks only what the restore added.
            const std::set<std::string> planted = EntriesBelow(tmp / "R");
            const ArchiveBytes archive = ArchiveBytes()
                                             .Add(M("/before/", "a.txt", "a"))
                                             .Add(M(c.storedFolder, "f.txt", "through the link"))
                                             .Add(M("/after/", "b.txt", "b"));
            WriteArchive(archive);
            RestoreMode = mode;
            host.listing.Clear();
            Select("/before/a.txt", archive.positions[0]);
            Select(c.storedFolder + "f.txt", archive.positions[1]);
            Select("/after/b.txt", archive.positions[2]);
            host.boxes.clear();

            RestoreFiles(host);

            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Error);
            EXPECT_EQ(host.boxes[0].text, "Impossible de restaurer le fichier < " + tmp / "R" +
                                              c.storedFolder + "f.txt >,\rle dossier < " +
                                              tmp / "R/" + c.link + " > est un lien symbolique.");
            EXPECT_EQ(EntriesBelow(tmp / "outside"), std::set<std::string>{});
            std::set<std::string> expected = planted;
            expected.insert({"before", "before/a.txt", "after", "after/b.txt"});
            EXPECT_EQ(EntriesBelow(tmp / "R"), expected);
            EXPECT_EQ(ReadWholeFile(tmp / "R/after/b.txt"), "b");
        }
    }
}

// A link at the very name of the file to restore, to a file or to a folder, gives way to a regular
// file on both chosen-folder roads; the link's target stays as it was.
TEST_F(RestoreFilesTest, LinkAtTheNameOfTheFileBelowTheChosenFolderIsReplaced) {
    for (const Road road : {Road::Flat, Road::Rebuilt}) {
        for (const bool toFolder : {false, true}) {
            SCOPED_TRACE(std::string(NameOf(road)) +
                         (toFolder ? ", link to a folder" : ", link to a file"));
            fs::remove_all(tmp / "R");
            fs::remove_all(tmp / "outside");
            const std::string outsideFile = tmp.write("outside/f.txt", "outside, untouched");
            const std::string folder = road == Road::Flat ? tmp / "R/" : tmp / "R/d/";
            fs::create_directories(folder);
            if (toFolder)
                fs::create_directory_symlink(tmp / "outside", folder + "f.txt");
            else
                fs::create_symlink(outsideFile, folder + "f.txt");
            // Set after the link is planted; UseRoad does not touch the disk.
            UseRoad(road, tmp);
            WriteArchive(ArchiveBytes().Add(M("/d/", "f.txt", "restored")));
            host.boxes.clear();

            RestoreFiles(host);

            // The streamed message is built only when the expectation fails, that is, when a box
            // exists, so front() is never called on an empty list.
            EXPECT_TRUE(host.boxes.empty()) << host.BoxTexts().front();
            EXPECT_TRUE(S_ISREG(StatOf(folder + "f.txt").st_mode));
            EXPECT_EQ(ReadWholeFile(folder + "f.txt"), "restored");
            EXPECT_EQ(EntriesBelow(tmp / "outside"), std::set<std::string>{"f.txt"});
            EXPECT_EQ(ReadWholeFile(outsideFile), "outside, untouched");
            // Nothing beside the restored file.
            EXPECT_EQ(EntriesBelow(folder), std::set<std::string>{"f.txt"});
        }
    }
}

// On the stored-folder road a link owned by the user running the restore is followed: the members
// go into tmp/real through tmp/mine, and the link stays a link.
TEST_F(RestoreFilesTest, StoredFoldersAreReachedThroughTheUsersOwnLinks) {
    fs::create_directories(tmp / "real");
    fs::create_directory_symlink(tmp / "real", tmp / "mine");
    const ArchiveBytes archive = ArchiveBytes()
                                     .Add(M(tmp / "mine/", "top.txt", "top"))
                                     .Add(M(tmp / "mine/sub/", "deep.txt", "deep"));
    WriteArchive(archive);

    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        RestoreMode = mode;
        host.listing.Clear();
        Select(tmp / "mine/top.txt", archive.positions[0]);
        Select(tmp / "mine/sub/deep.txt", archive.positions[1]);
        fs::remove_all(tmp / "real/sub");
        fs::remove(tmp / "real/top.txt");

        RestoreFiles(host);

        EXPECT_TRUE(host.boxes.empty());
        EXPECT_TRUE(fs::is_symlink(tmp / "mine"));
        EXPECT_EQ(EntriesBelow(tmp / "real"),
                  (std::set<std::string>{"top.txt", "sub", "sub/deep.txt"}));
        EXPECT_EQ(ReadWholeFile(tmp / "real/sub/deep.txt"), "deep");
    }
}

// On both chosen-folder roads every write under the destination fails; each member gets its own
// box, the old a.txt keeps its content, and no temporary or partial file is left beside it.
TEST_F(RestoreFilesTest, ChosenFolderRoadsLeaveNothingBesideTheFileWhenTheDiskIsFull) {
    for (const Road road : {Road::Flat, Road::Rebuilt}) {
        SCOPED_TRACE(NameOf(road));
        fs::remove_all(tmp / "R");
        const std::string folder = road == Road::Flat ? tmp / "R/" : tmp / "R/d/";
        const std::string target = tmp.write(road == Road::Flat ? "R/a.txt" : "R/d/a.txt", "old");
        UseRoad(road, tmp);
        WriteArchive(ArchiveBytes().Add(M("/d/", "a.txt", "new")).Add(M("/d/", "b.txt", "b")));
        // The hook captures folder by reference; it is cleared right after the run, before folder
        // goes out of scope.
        platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
            return path.rfind(folder, 0) == 0 ? ENOSPC : 0;
        });
        host.boxes.clear();

        RestoreFiles(host);

        platform::SetWriteFaultHook(nullptr);
        EXPECT_EQ(host.BoxTexts(),
                  (std::vector<std::string>{"Impossible de décompresser le fichier < a.txt >",
                                            "Impossible de décompresser le fichier < b.txt >"}));
        EXPECT_EQ(ReadWholeFile(target), "old");
        EXPECT_EQ(EntriesBelow(folder), std::set<std::string>{"a.txt"});
    }
}

// Restores as another user (65534), in a forked child: the folder of the file to restore is
// root's, the file the user's. The boxes the child saw come back through a pipe, one a line.
class RestoreAsAnotherUser {
public:
    // The user id the child switches to; the test gives files and folders to it as well.
    static constexpr uid_t kUser = 65534;

    // Forks; the child becomes kUser, runs RestoreFiles on its copy of host and sends back one
    // line per box, or one line telling why it could not run; the parent reads the pipe to its
    // end, splits the lines and appends "child failed" when the child did not exit with 0.
    static std::vector<std::string> Run(EngineRecorder& host) {
        const HangGuard guard;
        int fds[2];
        if (::pipe(fds) != 0)
            return {"pipe failed"};
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            std::string out;
            // Supplementary groups first and group ids before user ids, since once the user id is
            // no longer 0 the process may no longer change its groups.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kUser, kUser, kUser) != 0 ||
                ::setresuid(kUser, kUser, kUser) != 0) {
                out = "could not become the other user\n";
            } else {
                // An exception is reported as a line instead of escaping into the forked copy of
                // the test runner.
                try {
                    RestoreFiles(host);
                } catch (const std::exception& e) {
                    out = std::string("raised: ") + e.what() + "\n";
                }
                for (const std::string& text : host.BoxTexts())
                    out += text + "\n";
            }
            // One write of the whole text; a short write gives exit code 1, which the parent turns
            // into "child failed". _exit leaves without running exit handlers or flushing the
            // stdio buffers copied from the parent.
            const ssize_t written = ::write(fds[1], out.data(), out.size());
            ::_exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
        }
        ::close(fds[1]);
        std::string got;
        char buffer[4096];
        // The parent closed its own write end, so read returns 0 once the child has exited and its
        // end is closed, ending the loop.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<std::size_t>(n));
        ::close(fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // Splits at each newline; every line the child writes ends with one, so no text is lost
        // after the last.
        std::vector<std::string> lines;
        for (std::size_t begin = 0, end; (end = got.find('\n', begin)) != std::string::npos;
             begin = end + 1)
            lines.push_back(got.substr(begin, end - begin));
        // A child ended by a signal, or exiting with a nonzero code, adds this line after whatever
        // it managed to send.
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            lines.push_back("child failed");
        return lines;
    }
};

// As a user who may write the target but not its folder, on all three roads, the restore must
// write the file in place (same inode, owner and 0640 mode) and only once the whole new content is
// ready; any failure leaves the old content and nothing beside it.
TEST_F(RestoreFilesTest, WritableFileInAFolderThatTakesNoNewFileIsWrittenInPlaceOnlyOnceWhole) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to restore as another user into a folder of root's";
    const std::string good = GzipOf("the new content, restored in place");
    std::string badCrc = good;
    // Changes a byte six from the end, in the gzip trailer's check value, so the data expands but
    // fails its check.
    badCrc[badCrc.size() - 6] ^= 0x55;
    const std::string kFailed = "Impossible de décompresser le fichier < f.txt >";
    enum Fault { None, FullWorkFolder, FullTarget };
    const struct {
        const char* what;
        std::string data;
        bool usersFile;
        Fault fault;
        bool restored;
    } cases[] = {
        {"whole member", good, true, None, true},
        {"data that is not gzip", "the new content, restored in place", true, None, true},
        {"gzip check fails", badCrc, true, None, false},
        {"gzip member cut short", good.substr(0, good.size() - 12), true, None, false},
        {"work folder full", good, true, FullWorkFolder, false},
        {"target disk full", good, true, FullTarget, false},
        {"file the user may not write", good, false, None, false},
    };
    // The child must reach everything as the other user.
    ::chmod(tmp.path().c_str(), 0755);
    // The child writes its temporary files in work, so work must belong to the other user; tmp was
    // opened to 0755 so that user can reach it.
    ASSERT_EQ(::chown(work.c_str(), RestoreAsAnotherUser::kUser, RestoreAsAnotherUser::kUser), 0);
    // R/d is made by the test, running as root, so the other user cannot create files in it.
    fs::create_directories(tmp / "R/d");
    const std::string target = tmp / "R/d/f.txt";
    const std::string old = "the old content that stays whole unless the new one is";

    for (const Road road : {Road::Origin, Road::Flat, Road::Rebuilt}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(NameOf(road)) + ", " + c.what);
            tmp.write("R/d/f.txt", old);
            // Owned by the user when the user may write it; root-owned with 0640 it is closed to
            // the user, which is the last case.
            const uid_t owner = c.usersFile ? RestoreAsAnotherUser::kUser : 0;
            ASSERT_EQ(::chown(target.c_str(), owner, owner), 0);
            ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
            const ino_t inode = StatOf(target).st_ino;
            UseRoad(road, tmp);
            // The flat road restores into R/d/ directly, so all three roads aim at the same target
            // file.
            if (road == Road::Flat)
                RestoreFolder = tmp / "R/d/";
            // Absolute for the stored-folder road; "/d/" otherwise, which the rebuilt tree maps to
            // R/d/ and the flat road drops.
            const std::string stored = road == Road::Origin ? tmp / "R/d/" : "/d/";
            WriteArchive(ArchiveBytes().Add({stored, "f.txt", c.data, std::nullopt}));
            ::chmod(host.session.ArchiveFile().c_str(), 0644);
            // FullWorkFolder lets the "tempQMZ" files through and fails any other write under
            // work; FullTarget fails writes to the target itself.
            if (c.fault == FullWorkFolder)
                // Not the gzip data ("tempQMZ..."): what else is written there is the member
                // expanded.
                platform::SetWriteFaultHook(
                    [&](const std::string& path, std::int64_t, std::size_t) {
                        return path.rfind(work, 0) == 0 &&
                                       platform::ExtractFileName(path).rfind("tempQMZ", 0) != 0
                                   ? ENOSPC
                                   : 0;
                    });
            else if (c.fault == FullTarget)
                platform::SetWriteFaultHook(
                    [&](const std::string& path, std::int64_t, std::size_t) {
                        return path == target ? ENOSPC : 0;
                    });
            host.boxes.clear();

            // The hook and the globals set above reach the child, which runs as a copy of this
            // process.
            const std::vector<std::string> boxes = RestoreAsAnotherUser::Run(host);

            platform::SetWriteFaultHook(nullptr);
            EXPECT_EQ(boxes,
                      c.restored ? std::vector<std::string>{} : std::vector<std::string>{kFailed});
            if (c.restored)
                EXPECT_EQ(ReadWholeFile(target), "the new content, restored in place");
            else
                EXPECT_EQ(ReadWholeFile(target), old);
            const struct stat st = StatOf(target);
            // The same inode shows the file was written over in place, not replaced by a new file.
            EXPECT_EQ(st.st_ino, inode);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(EntriesBelow(tmp / "R/d"), std::set<std::string>{"f.txt"});
            EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
        }
    }
}

// The expander's test settings for one scope, put back to their defaults after it.
struct ExpanderSeams {
    // Sets the worker count and memory budget ParallelExpander uses, for this object's lifetime.
    ExpanderSeams(int workers, std::size_t budget) {
        ParallelExpander::SetWorkersForTesting(workers);
        ParallelExpander::SetBudgetForTesting(budget);
    }
    // Puts back -1 workers and a budget of 0 when the scope ends, including when an ASSERT ends
    // the test early.
    ~ExpanderSeams() {
        ParallelExpander::SetWorkersForTesting(-1);
        ParallelExpander::SetBudgetForTesting(0);
    }
    // Not copyable, so the reset runs once per scope.
    ExpanderSeams(const ExpanderSeams&) = delete;
    ExpanderSeams& operator=(const ExpanderSeams&) = delete;
};

// Every file below a folder with its content.
std::map<std::string, std::string> ContentsBelow(const std::string& folder) {
    // Reads each file FilesBelow lists; with a folder ending in "/" the joined path holds a double
    // slash, which the system treats as one.
    std::map<std::string, std::string> files;
    for (const std::string& f : FilesBelow(folder))
        files[f] = ReadWholeFile(folder + "/" + f);
    return files;
}

// What a restore shows and leaves, whichever way its members were expanded.
struct RestoreOutcome {
    // files maps each relative path below the chosen folder to its content; boxes and labels keep
    // the texts in the order shown; bar is the last progress position.
    std::map<std::string, std::string> files;
    std::vector<std::string> boxes;
    std::vector<std::string> labels;
    int bar = 0;
    // Defaulted, so two outcomes match only when all four fields match.
    bool operator==(const RestoreOutcome&) const = default;
};

// One archive restored flat five ways (no workers, eight workers, a tight budget, a full work
// folder, a folder already there) must give the same files, boxes, labels and bar within each
// mode.
TEST_F(RestoreFilesTest, FilesBoxesAndLabelsDoNotDependOnTheWayMembersAreExpanded) {
    // Small and large members, a name three times (the later member wins), damaged data, a
    // name that is refused, in two folders restored flat into one.
    ArchiveBytes archive;
    // Fixed seed, so the 300000 bytes of noise are the same every run; random bytes hardly
    // compress, so bruit.bin stays large once packed.
    std::mt19937 gen(5);
    std::string noise(300000, '\0');
    for (char& c : noise)
        c = static_cast<char>(gen());
    // Lines are added until the text reaches 1500000 bytes, giving one large member that
    // compresses well.
    std::string text;
    for (int i = 0; text.size() < 1500000; ++i)
        text += "ligne " + std::to_string(i) + " d'un texte qui se répète\n";
    // Members alternate between tmp/a/ and tmp/b/c/. Member 7 fails its check, 11 is named "..",
    // 20 and 30 are the large ones, and i % 13 == 5 (5, 18, 31, 44, 57) stores meme.txt; the rest
    // are f<i>.txt of i * 31 bytes.
    for (int i = 0; i < 60; ++i) {
        const std::string folder = tmp / (i % 2 == 0 ? "a/" : "b/c/");
        if (i == 7)
            archive.Add(
                {folder, "abime.txt", WithByteFlippedFromEnd(GzipOf("abîmé"), 6), std::nullopt});
        else if (i == 11)
            archive.Add(M(folder, "..", "refusé"));
        else if (i == 20)
            archive.Add(M(folder, "bruit.bin", noise));
        else if (i == 30)
            archive.Add(M(folder, "texte.txt", text));
        else if (i % 13 == 5)
            archive.Add(M(folder, "meme.txt", "version " + std::to_string(i)));
        else
            archive.Add(
                M(folder, "f" + std::to_string(i) + ".txt", std::string(i * 31, 'a' + i % 26)));
    }
    WriteArchive(archive);
    // Flat: both folders land in one, so the meme.txt members overwrite one another.
    RestoreToOrigin = false;
    RestoreRebuildTree = false;
    // A chosen folder that is there already takes the members expanded ahead as nameless
    // files; one still to be made takes them from memory.
    const struct Way {
        const char* what;
        int workers;
        std::size_t budget;
        bool folderThere;
        bool workFolderFull = false;
    } ways[] = {
        {"one road", 0, 0, false},
        {"eight workers", 8, 0, false},
        {"eight workers, tight budget", 8, 64 << 10, false},
        // What overflows into the work folder cannot be kept there: expanded in its turn.
        {"eight workers, tight budget, full work folder", 8, 64 << 10, false, true},
        {"eight workers, folder there", 8, 0, true},
    };
    // In mode 0 the last meme.txt, version 57, is written last. In mode 1 the rows run from last
    // member to first and those with i % 4 == 2 are not selected, so 57, 44, 31 and 5 are restored
    // in that order and version 5 stays; 18 is skipped. Members 7 and 11 are selected, so both
    // modes show two boxes.
    for (const int mode : {0, 1}) {
        // The first way's outcome per mode; every later way must equal it.
        std::optional<RestoreOutcome> first;
        for (const Way& way : ways) {
            SCOPED_TRACE(std::string(way.what) + (mode == 0 ? ", all" : ", selection"));
            const ExpanderSeams seams(way.workers, way.budget);
            RestoreMode = mode;
            // The selection takes the rows from last to first: its order is the rows'.
            host.listing.Clear();
            // Counts i down from 59 to 0; i-- > 0 tests before decrementing, so 0 is included and
            // the loop stops after it.
            for (std::size_t i = archive.positions.size(); i-- > 0;) {
                TArchiveEntry e;
                std::memcpy(e.Bytes.data(), archive.bytes.data() + archive.positions[i],
                            kArchiveEntrySize);
                // Name and folder come from the record read back from the image, so each row
                // matches its member's bytes exactly.
                Select(e.FullPath(), archive.positions[i], i % 4 != 2);
                host.listing.Row(host.listing.Count() - 1).PackedSize = e.PackedSize();
            }
            // A separate chosen folder per mode and way, so one way's files cannot pass for
            // another's.
            RestoreFolder = tmp / ("R" + std::to_string(mode) + way.what + "/");
            if (way.folderThere)
                fs::create_directories(RestoreFolder);
            host.boxes.clear();
            host.labelFiles.clear();
            host.progressPosition = 0;
            host.progressMax = 1000;

            if (way.workFolderFull)
                platform::SetWriteFaultHook(
                    [this](const std::string& path, std::int64_t, std::size_t) {
                        return path.rfind(work, 0) == 0 ? ENOSPC : 0;
                    });

            // On a loaded machine the caller may keep up with the workers all the way; the
            // first pause of the restore waits until they have held a member ahead.
            host.onProcessMessages = [&way](EngineRecorder&) {
                // Only ways whose workers expand ahead into memory need the wait; the rest return
                // at once.
                if (way.workers == 0 || way.folderThere)
                    return;
                // Up to 400 sleeps of 5 ms, about 2 seconds, ending as soon as a member has been
                // held ahead.
                for (int i = 0; i < 400 && ParallelExpander::PeakHeldForTesting() == 0; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            };
            RestoreFiles(host);
            host.onProcessMessages = nullptr;

            platform::SetWriteFaultHook(nullptr);
            // The bar counts restored rows, so it is compared across ways as well.
            const RestoreOutcome got{ContentsBelow(RestoreFolder), host.BoxTexts(), host.labelFiles,
                                     host.progressPosition};
            EXPECT_EQ(got.boxes.size(), 2u);
            // Mode 0 keeps the last meme.txt of the archive; mode 1 the last selected row to name
            // it, member 5.
            EXPECT_EQ(got.files.at("meme.txt"), mode == 0 ? "version 57" : "version 5");
            EXPECT_EQ(got.files.at("bruit.bin"), noise);
            if (!first)
                first = got;
            else
                EXPECT_TRUE(got == *first);
            // With a budget set, the most memory held by members expanded ahead never exceeds it.
            if (way.budget != 0) {
                EXPECT_LE(ParallelExpander::PeakHeldForTesting(), way.budget);
            }
            // The workers did expand members ahead, in memory at least once.
            if (way.workers > 0 && !way.folderThere) {
                EXPECT_GT(ParallelExpander::PeakHeldForTesting(), 0u);
            }
            EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
        }
    }
}

// Eighty members of kMemberLimit bytes each, restored with 6, 16 and 64 workers into a chosen
// folder still to be made and into existing stored folders, must keep the added memory below the
// default budget plus 48 MiB whatever the worker count.
TEST_F(RestoreFilesTest, MembersExpandedAheadHoldNoMoreMemoryThanTheBudgetWhateverTheWorkers) {
    if (!kPeaksMeasureTheProgram)
        GTEST_SKIP() << "the sanitizer's own memory hides the program's peak";
    // Members just at the size one may hold in memory, into a chosen folder still to be made
    // (nothing there to expand them into ahead), and into the stored folders that are there.
    ArchiveBytes archive;
    std::string content;
    // Repeated lines until kMemberLimit bytes are reached, then cut to exactly that size.
    for (int i = 0; content.size() < ParallelExpander::kMemberLimit; ++i)
        content += "ligne " + std::to_string(i) + " d'un fichier qui se répète\n";
    content.resize(ParallelExpander::kMemberLimit);
    const std::string packed = GzipOf(content);
    for (int i = 0; i < 80; ++i)
        archive.Add({tmp / "la/", "m" + std::to_string(i) + ".txt", packed, std::nullopt});
    WriteArchive(archive);
    fs::create_directories(tmp / "la");
    // A shift by 20 turns the budget in bytes into MiB.
    const std::size_t budgetMiB = ParallelExpander::kDefaultBudget >> 20;
    // Chosen folders are named by worker count, so each run starts with its folder missing; the
    // stored-folder road writes over the files in tmp/la/ each time.
    for (const bool chosen : {true, false}) {
        for (const int workers : {6, 16, 64}) {
            SCOPED_TRACE((chosen ? "chosen folder, " : "stored folders, ") +
                         std::to_string(workers) + " workers");
            RestoreToOrigin = !chosen;
            RestoreFolder = chosen ? tmp / ("neuf" + std::to_string(workers) + "/") : "";
            const ExpanderSeams seams(workers, 0);
            // The lambda's bool comes back in peak->ok; it checks every seventh member (0, 7, ...,
            // 77, twelve files), that no box appeared, and that all 80 files are there.
            const std::optional<PeakOfWork> peak = PeakInChild([&] {
                RestoreFiles(host);
                const std::string folder = chosen ? RestoreFolder : tmp / "la/";
                for (int i = 0; i < 80; i += 7)
                    if (ReadWholeFile(folder + "m" + std::to_string(i) + ".txt") != content)
                        return false;
                return host.boxes.empty() && FilesBelow(folder).size() == 80;
            });
            ASSERT_TRUE(peak);
            EXPECT_TRUE(peak->ok);
            // The budget, and room for the workers' own buffers and the allocator's pools.
            EXPECT_LT(peak->addedMiB, static_cast<std::int64_t>(budgetMiB) + 48);
        }
    }
}

// On every road and worker count exactly one member fails, the third, and the first two are
// complete: members expanded ahead must not take the space of those before them.
TEST_F(RestoreFilesTest, OnANearlyFullDiskTheMembersThatFailAreThoseOfOneRoad) {
    // 16 MiB of room: the first two members fit in their turn, the third does not. Members
    // expanded ahead must not take the room of those before them.
    const SmallDisk disk(tmp / "petit", 16);
    // SmallDisk could not mount the small file system, so there is no nearly full disk to test on.
    if (!disk.IsMounted())
        GTEST_SKIP() << "needs root to mount a small file system";
    // 8 MiB plus 6 MiB make 14 of the 16 MiB; the third 6 MiB would need 20, so m3.bin cannot fit.
    const std::string first(8 << 20, 'a');
    const std::string second(6 << 20, 'b');
    const std::string third(6 << 20, 'c');
    ArchiveBytes archive;
    archive.Add(M(tmp / "petit/d/", "m1.bin", first));
    archive.Add(M(tmp / "petit/d/", "m2.bin", second));
    archive.Add(M(tmp / "petit/d/", "m3.bin", third));
    WriteArchive(archive);
    const std::vector<std::string> thirdRefused{"Impossible de décompresser le fichier < m3.bin >"};
    const struct Way {
        const char* what;
        bool toOrigin;
        bool folderThere;
    } ways[] = {
        {"stored folder there", true, true},
        {"stored folder to be made", true, false},
        {"chosen folder there", false, true},
        {"chosen folder to be made", false, false},
    };
    // Both roads aim at tmp/petit/d, present or removed beforehand.
    for (const Way& way : ways) {
        for (const int workers : {0, 8}) {
            SCOPED_TRACE(std::string(way.what) + ", " + std::to_string(workers) + " workers");
            fs::remove_all(tmp / "petit/d");
            if (way.folderThere)
                fs::create_directories(tmp / "petit/d");
            RestoreToOrigin = way.toOrigin;
            // Flat into tmp/petit/d/, so both roads write the same three names.
            RestoreFolder = way.toOrigin ? "" : tmp / "petit/d/";
            const ExpanderSeams seams(workers, 0);
            host.boxes.clear();

            RestoreFiles(host);

            EXPECT_EQ(host.BoxTexts(), thirdRefused);
            EXPECT_EQ(EntriesBelow(tmp / "petit/d"), (std::set<std::string>{"m1.bin", "m2.bin"}));
            EXPECT_TRUE(ReadWholeFile(tmp / "petit/d/m1.bin") == first);
            EXPECT_TRUE(ReadWholeFile(tmp / "petit/d/m2.bin") == second);
        }
    }
}

// 3001 members into three existing folders with 64 workers, under a limit of 64 and then 1024 open
// descriptors: every file must come out right and no box appear.
TEST_F(RestoreFilesTest, MembersExpandedAheadLeaveTheDescriptorsOfTheMemberInItsTurn) {
    // Many small members into folders that are there, each expanded ahead into a nameless file
    // that stays open until its turn, with more workers than the limit allows for.
    ArchiveBytes archive;
    std::map<std::string, std::string> expected;
    // i % 3 picks the folder and the content grows by i % 500 bytes, so files differ in content
    // and size.
    for (int i = 0; i < 3001; ++i) {
        const std::string folder = tmp / ("d" + std::to_string(i % 3) + "/");
        const std::string name = "f" + std::to_string(i) + ".txt";
        const std::string content = "contenu " + std::to_string(i) + std::string(i % 500, 'x');
        archive.Add(M(folder, name, content));
        expected[folder + name] = content;
    }
    WriteArchive(archive);
    for (const rlim_t limit : {64, 1024}) {
        SCOPED_TRACE("at most " + std::to_string(limit) + " descriptors");
        for (int i = 0; i < 3; ++i) {
            fs::remove_all(tmp / ("d" + std::to_string(i)));
            fs::create_directories(tmp / ("d" + std::to_string(i)));
        }
        // With the limit of 64 descriptors there are as many workers as descriptors.
        const ExpanderSeams seams(64, 0);
        const std::optional<PeakOfWork> run = PeakInChild([&] {
            // Soft and hard limits both set; a failing setrlimit reports the run as failed.
            const rlimit descriptors{limit, limit};
            if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0)
                return false;
            RestoreFiles(host);
            return host.boxes.empty();
        });
        ASSERT_TRUE(run);
        EXPECT_TRUE(run->ok);
        // Counts wrong files rather than one expectation each, so a failure prints one number
        // instead of thousands of lines.
        std::size_t wrong = 0;
        for (const auto& [path, content] : expected)
            if (ReadWholeFile(path) != content)
                ++wrong;
        EXPECT_EQ(wrong, 0u);
    }
}

// With eight workers expanding ahead, a stop while m120.txt is shown keeps m100 to m120, 21 files,
// and leaves neither m121's file nor any temporary file, though m121's label appears.
TEST_F(RestoreFilesTest, StopWithMembersExpandedAheadLeavesNoneAfterTheOneShown) {
    ArchiveBytes archive;
    std::set<std::string> before;
    for (int i = 0; i < 40; ++i) {
        const std::string name = "m" + std::to_string(100 + i) + ".txt";
        // Each member 2000 + i bytes long.
        archive.Add(M(tmp / "out/", name, std::string(2000 + i, 'x')));
        if (i <= 20)
            before.insert(name);
    }
    WriteArchive(archive);
    const ExpanderSeams seams(8, 0);
    // Stops at the label of the twenty-first member, m120.txt.
    host.onProcessMessages = [](EngineRecorder& h) {
        if (h.labelFile == "Fichier : m120.txt")
            StopRequested = true;
    };

    RestoreFiles(host);

    EXPECT_EQ(FilesBelow(tmp / "out"), before);
    EXPECT_EQ(host.labelFile, "Fichier : m121.txt");
    EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
}

// Thirty members into tmp/la/ (ten read-only files to replace), tmp/ici/ (existing and empty) and
// tmp/neuf/x/ (made by the restore), with and without workers: every file must hold its new
// content and nothing else stay behind.
TEST_F(RestoreFilesTest, StoredFoldersTakeMembersExpandedAheadOverTheFilesThere) {
    // Two stored folders that are there, one of them with read-only files to replace, and one
    // still to be made.
    ArchiveBytes archive;
    std::map<std::string, std::string> expected;
    // i % 3 picks la/, ici/ or neuf/x/ in turn, so each folder gets ten members; la/ takes f0, f3,
    // ..., f27.
    for (int i = 0; i < 30; ++i) {
        const std::string folder = tmp / (i % 3 == 0 ? "la/" : i % 3 == 1 ? "ici/" : "neuf/x/");
        const std::string name = "f" + std::to_string(i) + ".txt";
        const std::string content = "contenu " + std::to_string(i) + std::string(i * 97, 'c');
        archive.Add(M(folder, name, content));
        expected[folder + name] = content;
    }
    WriteArchive(archive);
    for (const int workers : {0, 8}) {
        SCOPED_TRACE(workers);
        const ExpanderSeams seams(workers, 0);
        fs::remove_all(tmp / "la");
        fs::remove_all(tmp / "ici");
        fs::remove_all(tmp / "neuf");
        // The read-only old files are exactly la/'s ten targets, i = 0, 3, ..., 27.
        for (int i = 0; i < 30; i += 3) {
            const std::string old = tmp.write("la/f" + std::to_string(i) + ".txt", "ancien");
            ::chmod(old.c_str(), 0444);
        }
        fs::create_directories(tmp / "ici");
        host.boxes.clear();

        RestoreFiles(host);

        EXPECT_EQ(host.BoxTexts(), std::vector<std::string>{});
        for (const auto& [path, content] : expected)
            EXPECT_EQ(ReadWholeFile(path), content) << path;
        EXPECT_TRUE(OwnerCanWrite(tmp / "la/f0.txt"));
        // Ten entries each: the restored files, with no temporary file beside them.
        EXPECT_EQ(EntriesBelow(tmp / "la").size(), 10u);
        EXPECT_EQ(EntriesBelow(tmp / "ici").size(), 10u);
        EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
    }
}

// A file written in place, as a user who may write it but not its folder: a terminating signal
// waits until it is whole; after a kill half-way the whole copy stays in the dead run's folder
// for as long as the file differs from it.
TEST_F(RestoreFilesTest, AFileWrittenInPlaceIsWholeBeforeASignalActsAndItsCopyOutlivesAKill) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to restore as another user into a folder of root's";
    const HangGuard guard;
    std::mt19937 gen(5);
    // 3000000 random bytes from a fixed seed; random data barely compresses, so the expanded copy
    // takes that many bytes of writes.
    std::string content(3000000, '\0');
    for (char& c : content)
        c = static_cast<char>(gen());
    ::chmod(tmp.path().c_str(), 0755);
    // work is handed to the other user, who writes the restore's temporary files there.
    ASSERT_EQ(::chown(work.c_str(), kOtherUid, kOtherGid), 0);
    fs::create_directories(tmp / "R/d");
    const std::string target = tmp / "R/d/f.bin";
    WriteArchive(ArchiveBytes().Add({tmp / "R/d/", "f.bin", GzipOf(content), std::nullopt}));
    ::chmod(host.session.ArchiveFile().c_str(), 0644);
    const std::string old = "l'ancien contenu";
    // Writes the short old content and gives the file to the other user, who may write it while
    // R/d stays root's.
    auto prepare = [&] {
        tmp.write("R/d/f.bin", old);
        ASSERT_EQ(::chown(target.c_str(), kOtherUid, kOtherGid), 0);
    };
    // A restore as the user that raises sig at the write-th write over the file.
    auto signalled = [&](int sig, int write) {
        // AsOtherUser returns a string; a run ended by a signal yields one ending in "(the child
        // did not end normally)", which the loop below expects.
        return AsOtherUser([&] {
            int writes = 0;
            // Counts only writes to the target and raises the signal inside the write'th of them;
            // the hook then lets that write go on.
            platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
                if (path == target && ++writes == write)
                    ::raise(sig);
                return 0;
            });
            RestoreFiles(host);
            return std::string("not ended by the signal");
        });
    };

    // The copy takes 12 writes of 256 KiB: at its first, in the middle and at its last.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        // With 3000000 bytes in writes of 262144, eleven full writes carry 2883584 bytes and the
        // twelfth the remaining 116416.
        for (const int write : {1, 2, 7, 12}) {
            SCOPED_TRACE("signal " + std::to_string(sig) + " at write " + std::to_string(write));
            prepare();
            const ino_t inode = StatOf(target).st_ino;

            // SIGTERM, SIGINT and SIGHUP wait until the copy is whole: afterwards the target holds
            // the full content in the same inode.
            const std::string seen = signalled(sig, write);

            EXPECT_TRUE(seen.ends_with("(the child did not end normally)")) << seen;
            EXPECT_TRUE(ReadWholeFile(target) == content);
            EXPECT_EQ(StatOf(target).st_ino, inode);
            EXPECT_EQ(EntriesBelow(tmp / "R/d"), std::set<std::string>{"f.bin"});
            EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
        }
    }

    SCOPED_TRACE("killed half-way");
    prepare();
    // SIGKILL cannot be caught or delayed, so the file stays part-written after the sixth write;
    // the returned string is not needed.
    signalled(SIGKILL, 6);
    ASSERT_FALSE(ReadWholeFile(target) == content);
    std::vector<std::string> left;
    // What the killed run left in work: one folder per run.
    for (const auto& e : fs::directory_iterator(work))
        left.push_back(e.path().string());
    ASSERT_EQ(left.size(), 1u) << "one dead run's folder";
    const std::string deadRun = left.front() + "/";
    std::string copy;
    // The copy sits beside a marker named after it plus ".cible"; cutting the six characters of
    // that suffix gives the copy's path.
    for (const auto& e : fs::directory_iterator(deadRun))
        if (e.path().string().ends_with(".cible"))
            copy = e.path().string().substr(0, e.path().string().size() - 6);
    ASSERT_FALSE(copy.empty()) << "the copy is marked";
    EXPECT_TRUE(ReadWholeFile(copy) == content);
    // The next runs' clean-up keeps the copy while the file is not whole...
    const std::string report = AsOtherUser([&] {
        // Run as the other user, like the restore, since work belongs to that user.
        platform::RunFolder::RemoveLeftovers(work);
        return fs::exists(copy) ? std::string() : std::string("copy removed");
    });
    EXPECT_EQ(report, "");
    // ...and removes it once the file is.
    host.boxes.clear();
    // A full restore makes the target whole; the clean-up then removes the copy and work ends
    // empty.
    EXPECT_EQ(AsOtherUser([&] {
                  RestoreFiles(host);
                  platform::RunFolder::RemoveLeftovers(work);
                  return host.boxes.empty() ? std::string() : host.boxes.front().text;
              }),
              "");
    EXPECT_TRUE(ReadWholeFile(target) == content);
    EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
}

// A member whose file is the archive being read (its older copy stored through a link, or a
// member of the archive's name restored into its folder) is refused: the archive stays whole
// and the other members are restored, however members are expanded.
TEST_F(RestoreFilesTest, AMemberWhoseFileIsTheArchiveItselfIsRefused) {
    // tmp/link leads to tmp itself, so tmp/link/backup.qmz names the archive being read.
    fs::create_directory_symlink(tmp.path(), tmp / "link");
    const ArchiveBytes archive = ArchiveBytes()
                                     .Add(M(tmp / "link/", "backup.qmz", "an older archive"))
                                     .Add(M(tmp / "link/", "doc.txt", "document"))
                                     .Add(M(tmp.path(), "hard.qmz", "through a hard link"));
    WriteArchive(archive);
    // hard.qmz becomes a second name for the archive file once it is written, so the third
    // member's target is the archive too.
    ASSERT_EQ(::link((tmp / "backup.qmz").c_str(), (tmp / "hard.qmz").c_str()), 0);
    const std::string refused = DecompressFailedMessage("backup.qmz");
    // On both roads the first and third members are refused with the decompression error and
    // doc.txt is still restored.
    const struct Road {
        const char* what;
        bool origin;
        std::vector<std::string> boxes;
    } roads[] = {
        {"stored folders", true, {refused, DecompressFailedMessage("hard.qmz")}},
        // Flat into the archive's folder: the first member takes the archive's own name.
        {"the archive's folder chosen", false, {refused, DecompressFailedMessage("hard.qmz")}},
    };
    for (const Road& road : roads) {
        for (const int workers : {0, 4}) {
            for (const int mode : {0, 1}) {
                SCOPED_TRACE(std::string(road.what) + ", workers " + std::to_string(workers) +
                             (mode == 0 ? ", all" : ", selection"));
                const ExpanderSeams seams(workers, 0);
                RestoreToOrigin = road.origin;
                // Flat into tmp itself: backup.qmz and hard.qmz land on the archive's own names.
                RestoreFolder = road.origin ? std::string() : tmp.path();
                RestoreMode = mode;
                host.listing.Clear();
                Select(tmp / "link/backup.qmz", archive.positions[0]);
                Select(tmp / "link/doc.txt", archive.positions[1]);
                Select(tmp / "hard.qmz", archive.positions[2]);
                host.progressMax = 3;
                host.boxes.clear();
                // Removed so each pass must restore doc.txt again.
                fs::remove(tmp / "doc.txt");

                RestoreFiles(host);

                // Byte for byte the archive built above, so no refused member wrote into it.
                EXPECT_EQ(ReadWholeFile(tmp / "backup.qmz"), archive.bytes);
                // Still one file under two names: hard.qmz was not replaced by a new file either.
                EXPECT_EQ(StatOf(tmp / "hard.qmz").st_ino, StatOf(tmp / "backup.qmz").st_ino);
                EXPECT_EQ(ReadWholeFile(tmp / "doc.txt"), "document");
                EXPECT_EQ(host.BoxTexts(), road.boxes);
                EXPECT_EQ(EntriesBelow(work), std::set<std::string>{});
            }
        }
    }
}

} // namespace

namespace {

// The ACL a file or folder holds in that attribute, as its bytes; empty when none.
std::string AclOf(const std::string& path, const char* attribute) {
    // getxattr fails when the value exceeds 4096 bytes or the attribute is absent; either failure,
    // or a value of 0 bytes, gives an empty string.
    char buffer[4096];
    const ssize_t n = ::getxattr(path.c_str(), attribute, buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// setfacl, from the acl package; false when it is not there or fails.
bool SetFacl(const std::string& args) {
    // The arguments join one shell command line with its output discarded; true only on exit
    // status 0.
    return std::system(("setfacl " + args + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// In a folder anyone may write, another user replaces docs with a link to the restoring user's
// folder or to a folder of the other user's; the member under docs must be refused with an error
// naming the link, and the other member still restored.
TEST_F(RestoreFilesTest, StoredFoldersAreNotReachedThroughALinkAnotherUserPlanted) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to plant the link as another user";
    ::chmod(tmp.path().c_str(), 0755);
    // Mode 0777 lets the other user make the link; tmp gets 0755 so that user can reach it.
    const std::string shared = tmp / "ww/";
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 0777);
    // One of the user's own folders, and one of hers.
    const std::string ownFile = tmp.write("own/r1.txt", "le fichier de l'utilisateur");
    const std::string hers = tmp / "hers/";
    fs::create_directories(hers);
    ::chmod(hers.c_str(), 0777);
    const ArchiveBytes archive = ArchiveBytes()
                                     .Add(M(shared + "docs/", "r1.txt", "restauré"))
                                     .Add(M(shared + "autre/", "r2.txt", "deux"));
    WriteArchive(archive);
    for (const bool toOwnFolder : {false, true})
        for (const int mode : {0, 1})
            for (const int workers : {1, 4}) {
                SCOPED_TRACE(
                    std::string(toOwnFolder ? "link to the user's folder" : "link to her folder") +
                    (mode == 0 ? ", all" : ", selection") + ", workers " + std::to_string(workers));
                const ExpanderSeams seams(workers, 0);
                // docs is the other user's link from the previous pass; remove deletes the link
                // itself, not its target.
                fs::remove_all(shared + "autre");
                fs::remove(shared + "docs");
                const std::string to = toOwnFolder ? tmp / "own" : hers;
                // Made as the other user, so the link's owner differs from the user running the
                // restore.
                ASSERT_EQ(AsOtherUser([&] {
                              return ::symlink(to.c_str(), (shared + "docs").c_str()) == 0
                                         ? std::string()
                                         : "no link";
                          }),
                          "");
                RestoreMode = mode;
                host.listing.Clear();
                Select(shared + "docs/r1.txt", archive.positions[0]);
                Select(shared + "autre/r2.txt", archive.positions[1]);
                host.boxes.clear();

                RestoreFiles(host);

                // Exactly one box, naming shared docs as the link.
                EXPECT_EQ(host.BoxTexts(),
                          std::vector<std::string>{"Impossible de restaurer le fichier < " +
                                                   shared + "docs/r1.txt >,\rle dossier < " +
                                                   shared + "docs > est un lien symbolique."});
                EXPECT_EQ(EntriesBelow(hers), std::set<std::string>{});
                EXPECT_EQ(ReadWholeFile(ownFile), "le fichier de l'utilisateur");
                EXPECT_EQ(ReadWholeFile(shared + "autre/r2.txt"), "deux");
            }
}

// A restored file is made as the folder makes any new file: a default ACL gives the named user
// and the group their rights, a set-group-id folder its group.
TEST_F(RestoreFilesTest, RestoredFilesTakeTheFoldersDefaultAclAndGroup) {
    // A named-user ACL entry on tmp serves as a probe: when setfacl is missing or the file system
    // refuses it, the test is skipped.
    if (!SetFacl("-m u:65534:rw " + tmp.path()))
        GTEST_SKIP() << "no setfacl, or no ACLs on this file system";
    const mode_t saved = ::umask(022);
    const std::string folder = tmp / "acl/";
    fs::create_directories(folder);
    // Default ACL: files and folders made in acl/ inherit these entries.
    ASSERT_TRUE(SetFacl("-d -m u::rw,g::rw,o::r,u:65534:rw " + folder));
    // Only root may give the folder another group; otherwise it keeps its group and the
    // set-group-id bit still applies.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.c_str(), static_cast<uid_t>(-1), 1234), 0);
    }
    ::chmod(folder.c_str(), 02775);
    // What a file made there by the user gets.
    const int fd = ::open((folder + "reference").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    // The reference file is made by open with 0666 under umask 022, as any new file in the folder
    // is made.
    ASSERT_GE(fd, 0);
    ::close(fd);
    // Its mode bits, group and access ACL are what every restored file must match.
    const struct stat reference = StatOf(folder + "reference");
    const std::string referenceAcl = AclOf(folder + "reference", "system.posix_acl_access");
    ASSERT_FALSE(referenceAcl.empty());
    const std::string old = tmp.write("acl/old.txt", "ancien");
    // One and four workers; old.txt was made once before the loop, so the second pass replaces a
    // file the first pass restored.
    for (const int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        const ExpanderSeams seams(workers, 0);
        fs::remove_all(folder + "sub");
        fs::remove(folder + "new.txt");
        WriteArchive(ArchiveBytes()
                         .Add(M(folder, "new.txt", "neuf"))
                         .Add(M(folder + "sub/", "deep.txt", "profond"))
                         .Add(M(folder, "old.txt", "remplacé")));
        host.boxes.clear();

        RestoreFiles(host);

        EXPECT_TRUE(host.boxes.empty());
        // new.txt is new, sub/deep.txt lies in a folder the restore makes, which takes the default
        // ACL and set-group-id bit from acl/, and old.txt replaces an existing file.
        for (const std::string name : {"new.txt", "sub/deep.txt", "old.txt"}) {
            SCOPED_TRACE(name);
            const struct stat st = StatOf(folder + name);
            EXPECT_EQ(st.st_mode & 07777, reference.st_mode & 07777);
            EXPECT_EQ(st.st_gid, reference.st_gid);
            EXPECT_EQ(AclOf(folder + name, "system.posix_acl_access"), referenceAcl);
        }
    }
    EXPECT_EQ(ReadWholeFile(old), "remplacé");
    ::umask(saved);
}
