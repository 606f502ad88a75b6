/*
 * Drives the archive update engine from the outside and checks what it leaves on disk. Each test
 * writes source files with fixed times, fills the recorder host's listing with rows, and runs
 * either the interactive UpdateArchive or the unattended AutoUpdateArchive. It then parses the
 * archive with its own walk (Members) and compares each record and its gzip bytes with what the
 * engine's gzip settings give. Failures are injected through process-wide seams: write faults,
 * free space, copy-only replacement, size limit, packer workers, budget and open callbacks; the
 * fixture destructor resets several of them and the stop flag. Boxes, labels and journal text
 * recorded by the host are checked next to the archive, and ExpectNoLeftovers confirms that the
 * work folder, the archive folder and the lock are clean. Some tests fork, or run as user 65534,
 * to meet signals, locks held by another process, and folders the run cannot write.
 */
#include "autobackup/Journal.h"
#include "common/EngineRecorder.h"
#include "common/HangGuard.h"
#include "common/OtherUser.h"
#include "common/PeakMemory.h"
#include "common/ScopedEnvVar.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/ArchiveLock.h"
#include "engine/ArchiveReplace.h"
#include "engine/ArchiveWriter.h"
#include "engine/UpdateJournal.h"
#include "engine/UtilArchive.h"
#include "EngineGzip.h"
#include "PackerSeams.h"
#include "platform/DosDate.h"
#include "platform/Errors.h"
#include "platform/FileStream.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Mounts.h"
#include "platform/RunFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>
#include <utime.h>
#include <vector>

using platform::MsgType;

namespace {

namespace fs = std::filesystem;

// 12 June 2020 10:30:00, local time.
constexpr std::time_t kWhen = 1591950600;

// Kept as a std::string so expectations can append it, and a CR LF, to the journal's earlier text
// with operator+.
const std::string kLowDiskLine = LowDiskSpaceJournalLine;

// Bytes that deflate cannot shrink.
std::string Noise(std::size_t n, std::uint32_t seed) {
    // Each byte comes from one 32-bit linear congruential step, keeping the state's top 8 bits.
    // Unsigned arithmetic wraps modulo 2^32 by the language's rules. The same seed gives the same
    // bytes in every run, so a test can rebuild expected content; another seed gives different
    // bytes of the same length. With seed 0, the first state is 1013904223 (0x3C6EF35F) and the
    // first byte is 0x3C.
    std::string s(n, '\0');
    for (char& c : s) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return s;
}

// Returns the permission bits of path, following links. The mask 07777 keeps the rwx bits with
// setuid, setgid and sticky and drops the file type, so results compare directly with octal values
// such as 0444u. A failed stat is recorded as a test failure naming the path, and the zeroed
// struct then yields 0.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// One member as this file's own walk finds it, independent of the engine's reader, so a reader
// fault in the engine cannot hide a writer fault.
struct Stored {
    // Byte offset of the member's record from the start of the file, the same kind of value a
    // listing row holds in Position.
    std::int64_t position = 0;
    TArchiveEntry entry;
    std::string data;
    // Compared whole when a member must be carried over unchanged, so that a rewritten record
    // fails as surely as rewritten data.
    std::string raw; // record and data as they lie in the file
};

// The members of an archive file, read without the engine's walk.
std::vector<Stored> Members(const std::string& archive) {
    // Records start right after the fixed header. Each is kArchiveEntrySize bytes followed by
    // PackedSize() bytes of gzip data, with nothing between members. Example: with header H,
    // record size E and members packed to 10 and 20 bytes, the records lie at H and H+E+10, and
    // the walk ends at H+2E+30, which must be the file size.
    const std::string bytes = ReadWholeFile(archive);
    std::vector<Stored> members;
    std::size_t pos = kArchiveHeaderSize;
    // The loop stops once less than a whole record remains. A stray tail shorter than a record
    // leaves pos short of the size and fails the expectation after the loop.
    while (pos + kArchiveEntrySize <= bytes.size()) {
        Stored m;
        m.position = static_cast<std::int64_t>(pos);
        std::copy_n(bytes.data() + pos, kArchiveEntrySize,
                    reinterpret_cast<char*>(m.entry.Bytes.data()));
        const auto packed = static_cast<std::size_t>(m.entry.PackedSize());
        // substr clamps at the end of the file, so data cut short gives a shorter string while pos
        // still moves past the size, and the check after the loop reports it.
        m.data = bytes.substr(pos + kArchiveEntrySize, packed);
        m.raw = bytes.substr(pos, kArchiveEntrySize + packed);
        members.push_back(m);
        pos += kArchiveEntrySize + packed;
    }
    EXPECT_EQ(pos, bytes.size()) << "archive does not end after its last member";
    return members;
}

// Full paths in file order, for comparing an archive's member order with a vector of expected
// paths.
std::vector<std::string> FullPaths(const std::vector<Stored>& members) {
    std::vector<std::string> paths;
    for (const Stored& m : members)
        paths.push_back(m.entry.FullPath());
    return paths;
}

// Searches in order and returns the first member with that full path, or nullptr. The pointer
// points into members, so it is valid only while that vector lives. A call written as
// MemberOf(Members(x), p)->data works because the temporary vector lasts to the end of the full
// expression.
const Stored* MemberOf(const std::vector<Stored>& members, const std::string& fullPath) {
    for (const Stored& m : members)
        if (m.entry.FullPath() == fullPath)
            return &m;
    return nullptr;
}

std::string Comment(const std::string& archive) {
    // Reads only the header, through the engine's own header reader, and returns its comment as
    // stored.
    platform::FileStream in(archive, platform::OpenMode::Read);
    return ReadArchiveHeader(in).Comment();
}

// Each test gets a fresh temporary folder with work and arch subfolders and a recorder host. The
// host's session points the engine's temporary folder, archive and executable folder into that
// folder. The exe folder is not created here; tests that need a journal make it through dir.write.
// The destructor puts back the process-wide seams and the stop flag, because a hook left set by
// one test would fault the writes of the next.
class UpdateArchiveTest : public ::testing::Test {
protected:
    UpdateArchiveTest() {
        fs::create_directories(dir / "work");
        fs::create_directories(dir / "arch");
        host.session.SetTempDir(dir / "work/");
        host.session.SetArchiveFile(dir / "arch/backup.qmz");
        host.session.SetExeDir(dir / "exe/");
        // StopRequested is a global that PressStopAtRow sets from inside a run. Clearing it here
        // keeps a stop from an earlier test out of this one.
        StopRequested = false;
    }
    PackerSeams packer;
    // A size limit of 0 is the state in which first runs build their archives without refusal, as
    // ArchiveThatWouldPassTheSizeLimit relies on.
    ~UpdateArchiveTest() override {
        platform::SetWriteFaultHook({});
        platform::SetFreeSpaceOverride({});
        SetReplaceByCopyOnly(false);
        ArchiveWriter::SetSizeLimit(0);
        StopRequested = false;
    }

    // Writes the file under the temporary folder and sets both access and modification time to
    // when, so the packed date in its record is known in advance. Returns the full path, which
    // rows and members are matched by.
    std::string Write(const std::string& relative, const std::string& content,
                      std::time_t when = kWhen) {
        const std::string full = dir.write(relative, content);
        const utimbuf times{when, when};
        EXPECT_EQ(::utime(full.c_str(), &times), 0) << full;
        return full;
    }

    // Builds the row that an add would make. The caption is the bare file name, the folder is the
    // path with its trailing separator, and the New image marks a file not yet archived. The type
    // name is stored in the member's record as given.
    void AddRow(const std::string& full, const std::string& typeName = "Document texte") {
        TListingRow row;
        row.Caption = platform::ExtractFileName(full);
        row.Folder = platform::ExtractFilePath(full);
        row.TypeName = typeName;
        row.ImageIndex = TListingRow::New;
        host.listing.Add(std::move(row));
    }

    // The gzip bytes that the engine's settings give for content; a freshly packed member's data
    // must equal them.
    std::string Gzipped(const std::string& content) { return EngineGzipped(dir, content); }

    // The first run of a backup: the files become an archive, which the listing then shows.
    void FirstRun(const std::vector<std::string>& files) {
        // Boxes are cleared first so the assertion below judges this run alone. The failure
        // message reads front() only when the list is not empty, because gtest evaluates it only
        // on failure.
        host.boxes.clear();
        for (const std::string& f : files)
            AddRow(f);
        UpdateArchive(host, nullptr);
        // A failing ASSERT here returns only from this helper; the calling test goes on, and its
        // later checks then fail on their own.
        ASSERT_TRUE(host.boxes.empty()) << host.boxes.front().text;
        ASSERT_EQ(host.listing.Count(), static_cast<int>(files.size()));
        // The reload has replaced the rows with one per member. Labels and the processed counter
        // are cleared so that the next run's expectations see only what that run adds.
        host.labelFiles.clear();
        host.waitLabels.clear();
        host.processed = 0;
    }

    // Stop pressed and confirmed while the n-th row is shown.
    void PressStopAtRow(int n) {
        // The counter is captured by value and the lambda is mutable, so the copy stored in host
        // keeps its own count across calls. With n = 2, the first call brings rows to 1 and the
        // second to 2, which sets the global stop flag during that second call.
        host.onProcessMessages = [n, rows = 0](EngineRecorder&) mutable {
            if (++rows == n)
                StopRequested = true;
        };
    }

    // Picks the road: the interactive update with a null second argument, or the unattended one
    // given the host alone.
    void Run(bool interactive) {
        if (interactive)
            UpdateArchive(host, nullptr);
        else
            AutoUpdateArchive(host);
    }

    // The temporary gzip file, in the run's own folder inside the work folder.
    bool IsTempGz(const std::string& path) const {
        return path.starts_with(host.session.TempDir() + platform::RunFolder::kPrefix.data()) &&
               path.ends_with("/tempQMZ.tmp");
    }

    // Nothing of an update may stay behind in the work folder or beside the archive; kept are
    // names the test put there.
    void ExpectNoLeftovers(const std::set<std::string>& kept = {}) {
        // Collects the names left in the work folder, minus those the test planted on purpose,
        // then adds those beside the archive except the archive itself. Kept names are erased
        // before the merge, so a kept name found beside the archive still counts. The failure
        // message dereferences begin() only when the set is not empty.
        std::set<std::string> files = NamesIn(host.session.TempDir());
        for (const std::string& name : kept)
            files.erase(name);
        files.merge(NamesIn(platform::ExtractFilePath(host.session.ArchiveFile())));
        files.erase(platform::ExtractFileName(host.session.ArchiveFile()));
        EXPECT_TRUE(files.empty()) << *files.begin();
        // A lock file left behind would shut the next run of this archive out, so it must be gone
        // once a run ends.
        EXPECT_FALSE(fs::exists(ArchiveLock::LockFileFor(host.session.ArchiveFile())));
    }

    TempFolder dir;
    EngineRecorder host;
};

TEST_F(UpdateArchiveTest, NewArchiveHoldsEveryFileInRowOrder) {
    const std::vector<std::pair<std::string, std::string>> files = {
        {"src/c.txt", std::string(3000, 'c')},
        {"src/a.txt", "premier fichier, accentué"},
        {"src/sub/b.bin", std::string("\0\1\2binaire", 10)},
    };
    // Header plus, for each file, one record and exactly its gzip bytes. Any padding, trailer or
    // other compression level would make the sizes differ.
    std::int64_t expectedSize = kArchiveHeaderSize;
    for (const auto& [relative, content] : files) {
        // Rows go in as c, a, b rather than by name, so the member order checked below can only
        // come from the rows. Only the binary file gets another type name, which shows that
        // TypeName is taken per row.
        AddRow(Write(relative, content),
               relative == "src/sub/b.bin" ? "Fichier BIN" : "Document texte");
        expectedSize += kArchiveEntrySize + Gzipped(content).size();
    }
    host.session.SetCommentText("Ma sauvegarde");

    UpdateArchive(host, nullptr);

    EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(host.session.ArchiveFile())), expectedSize);
    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_EQ(members.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        const TArchiveEntry& e = members[i].entry;
        const std::string full = dir / files[i].first;
        EXPECT_EQ(e.Name(), platform::ExtractFileName(full));
        EXPECT_EQ(e.Path(), platform::ExtractFilePath(full));
        EXPECT_EQ(e.Size(), static_cast<std::int32_t>(files[i].second.size()));
        // Every file was written with kWhen, so every record carries the same packed date.
        EXPECT_EQ(e.FileDate(), platform::TimeToDosDateTime(kWhen).value());
        EXPECT_EQ(e.TypeName(), i == 2 ? "Fichier BIN" : "Document texte");
        EXPECT_EQ(e.Filler(), 0);
        EXPECT_EQ(members[i].data, Gzipped(files[i].second)) << full;
    }
    const std::string bytes = ReadWholeFile(host.session.ArchiveFile());
    EXPECT_EQ(bytes[18], '\0');
    EXPECT_EQ(Comment(host.session.ArchiveFile()), "Ma sauvegarde");

    // The reload shows the archive as written.
    ASSERT_EQ(host.listing.Count(), 3);
    // The reload after the update marks each row as archived and fills its position column from
    // the records just written.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(host.listing.Row(i).ImageIndex, TListingRow::Archived);
        EXPECT_FALSE(host.listing.Row(i).SubItem(TListingRow::SubPosition).empty());
    }
    EXPECT_FALSE(host.session.ListChanged());
    EXPECT_TRUE(host.boxes.empty());
    // The first label names the first row's file. The last three report the replacement, its
    // success and the end of the run, in that order.
    EXPECT_EQ(host.labelFiles.front(), "Fichier : c.txt");
    ASSERT_GE(host.labelFiles.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(host.labelFiles.end() - 3, host.labelFiles.end()),
              (std::vector<std::string>{"Mise à jour de l'archive...",
                                        "Mise à jour de l'archive OK", "Terminé"}));
    ExpectNoLeftovers();
}

TEST_F(UpdateArchiveTest, MembersFollowTheRowsAsSortedByFolder) {
    AddRow(Write("b/1.txt", "un"));
    AddRow(Write("c/0.txt", "zéro"));
    AddRow(Write("a/2.txt", "deux"));
    // Rows went in as b, c, a; after sorting by column 2, the members must come out a, b, c, so
    // the archive follows the listing's order at the time of the run.
    host.listing.AlphaSort(ColumnCompare(2));

    UpdateArchive(host, nullptr);

    EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())),
              (std::vector<std::string>{dir / "a/2.txt", dir / "b/1.txt", dir / "c/0.txt"}));
}

// One carry-over case. what names the instance, interactive picks the road, recupeChecked is the
// value the host reports for its recupe box, and kept says whether b's old member must survive.
struct CarryCase {
    const char* what;
    bool interactive;
    bool recupeChecked;
    bool kept;
};

class CarryOverTest : public UpdateArchiveTest, public ::testing::WithParamInterface<CarryCase> {};

// After the first run, a changes and b vanishes. The second run must repack a and, depending on
// the road and recupeChecked, carry b's earlier member or drop it.
TEST_P(CarryOverTest, MemberOfAVanishedFile) {
    const CarryCase c = GetParam();
    const std::string a = Write("src/a.txt", "reste sur le disque");
    const std::string b = Write("src/b.txt", std::string(5000, 'b') + "disparu ensuite");
    FirstRun({a, b});
    // Copied out because the vector from Members is a temporary; raw holds b's record and data
    // exactly as stored.
    const Stored oldB = *MemberOf(Members(host.session.ArchiveFile()), b);
    fs::remove(b);
    Write("src/a.txt", "changé depuis");
    host.recupeChecked = c.recupeChecked;

    Run(c.interactive);

    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_NE(MemberOf(members, a), nullptr);
    EXPECT_EQ(MemberOf(members, a)->data, Gzipped("changé depuis"));
    const Stored* newB = MemberOf(members, b);
    if (c.kept) {
        ASSERT_NE(newB, nullptr);
        EXPECT_EQ(newB->raw, oldB.raw); // record included
    } else {
        EXPECT_EQ(newB, nullptr);
    }
    EXPECT_TRUE(host.boxes.empty());
    if (!c.interactive) {
        // No display at all, and no reload.
        EXPECT_EQ(host.processed, 0);
        EXPECT_TRUE(host.labelFiles.empty());
        EXPECT_TRUE(host.waitLabels.empty());
    }
    ExpectNoLeftovers();
}

// The unattended road carries b even with the box checked, so recupeChecked has an effect only on
// the interactive road, where checking it drops the member.
INSTANTIATE_TEST_SUITE_P(Update, CarryOverTest,
                         ::testing::Values(CarryCase{"interactive_unchecked", true, false, true},
                                           CarryCase{"interactive_checked", true, true, false},
                                           CarryCase{"unattended_ignores_the_box", false, true,
                                                     true}),
                         [](const auto& info) { return std::string(info.param.what); });

// Each round starts from an archive of a alone. The added file gets a row but is removed before
// any run, so it has no member and no position. Nothing is written for it, and only the
// interactive road says so, in an information box with an OK button.
TEST_F(UpdateArchiveTest, VanishedRowWithoutRecordPosition) {
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        host.listing.Clear();
        fs::remove(host.session.ArchiveFile());
        const std::string a = Write("src/a.txt", "archivé");
        FirstRun({a});
        const std::string added = Write("src/ajout.txt", "ajouté puis supprimé");
        AddRow(added);
        fs::remove(added);
        host.boxes.clear();

        Run(interactive);

        EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())), std::vector<std::string>{a});
        if (interactive) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Information);
            EXPECT_EQ(host.boxes[0].buttons, platform::mbOK);
            EXPECT_EQ(host.boxes[0].text,
                      "Le fichier < " + added + " > ne se trouve pas dans l'archive");
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
    }
}

TEST_F(UpdateArchiveTest, CommentRule) {
    // With the date option, today's date in its 12-byte form [dd/mm/yyyy] takes the place of the
    // comment's first 12 bytes, whatever they hold. "Sauvegarde" (10 bytes) becomes the date
    // alone, and "1234567890123" keeps its 13th byte "3". Stored comments end at 82 bytes: 90 c's
    // keep 82, and with the date, 12 + 70 = 82. today is taken once, before the runs.
    const std::string today = platform::FormatDateTime("[dd/mm/yyyy]", std::time(nullptr));
    const struct {
        bool dateComment;
        std::string comment;
        std::string stored;
    } cases[] = {
        {false, "Ma sauvegarde", "Ma sauvegarde"},
        {true, "[01/02/2023] Sauvegarde", today + " Sauvegarde"},
        {true, "Sauvegarde", today},
        {true, "123456789012", today},
        {true, "1234567890123", today + "3"},
        // A character across the 12th byte goes whole, never half of it.
        {true, "12345678901\xC3\xA9 suite", today + " suite"},
        {false, std::string(90, 'c'), std::string(82, 'c')},
        {true, "[01/02/2023]" + std::string(90, 'c'), today + std::string(70, 'c')},
    };
    const std::string file = Write("src/a.txt", "contenu");
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.comment);
        // A new archive file per case, so each run builds a fresh archive whose header holds that
        // case's comment.
        host.session.SetArchiveFile(dir / ("arch/c" + std::to_string(n++) + ".qmz"));
        host.listing.Clear();
        AddRow(file);
        host.session.SetDateComment(c.dateComment);
        host.session.SetCommentText(c.comment);

        UpdateArchive(host, nullptr);

        EXPECT_EQ(Comment(host.session.ArchiveFile()), c.stored);
        EXPECT_EQ(host.session.CommentText(), c.stored); // the reload shows what was stored
    }
}

// The stop comes during the second row of an update that also has a changed file and a new row.
// The existing archive must then stay byte for byte as it was.
TEST_F(UpdateArchiveTest, StopConfirmedLeavesTheExistingArchiveByteIdentical) {
    const std::string a = Write("src/a.txt", "un");
    const std::string b = Write("src/b.txt", "deux");
    const std::string c = Write("src/c.txt", "trois");
    FirstRun({a, b, c});
    const std::string before = ReadWholeFile(host.session.ArchiveFile());
    Write("src/a.txt", "un, modifié");
    AddRow(Write("src/d.txt", "ajouté depuis"));
    PressStopAtRow(2);

    UpdateArchive(host, nullptr);

    EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
    EXPECT_EQ(host.labelFiles.back(), "Terminé");
    // Reloaded from the untouched archive: the row added since is gone.
    EXPECT_EQ(host.listing.Count(), 3);
    // A non-empty waitLabels shows that a reload did run after the stop.
    EXPECT_FALSE(host.waitLabels.empty());
    ExpectNoLeftovers();
}

// No archive exists yet, so the stop keeps what was already written. That is a, the only row
// finished before the stop at row 2, and the run still reports the archive update as done.
TEST_F(UpdateArchiveTest, StopWhileBuildingANewArchiveKeepsTheMembersDone) {
    const std::string a = Write("src/a.txt", "un");
    AddRow(a);
    AddRow(Write("src/b.txt", "deux"));
    AddRow(Write("src/c.txt", "trois"));
    PressStopAtRow(2);

    UpdateArchive(host, nullptr);

    EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())), std::vector<std::string>{a});
    ASSERT_GE(host.labelFiles.size(), 2u);
    EXPECT_EQ(host.labelFiles[host.labelFiles.size() - 2], "Mise à jour de l'archive OK");
    EXPECT_EQ(host.listing.Count(), 1);
    ExpectNoLeftovers();
}

TEST_F(UpdateArchiveTest, TooLittleFreeSpaceLeavesTheArchiveUnchanged) {
    const struct {
        const char* what;
        bool interactive;
        bool journal;
    } cases[] = {
        {"interactive", true, false},
        {"unattended with a journal", false, true},
        {"unattended without a journal", false, false},
    };
    const std::string journal = autobackup::JournalPath(host.session.ExeDir());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetFreeSpaceOverride({});
        host.listing.Clear();
        fs::remove(host.session.ArchiveFile());
        // The exe folder is removed each round so that a journal exists only in the case that
        // writes one.
        fs::remove_all(host.session.ExeDir());
        FirstRun({Write("src/a.txt", "un"), Write("src/b.txt", "deux")});
        Write("src/a.txt", "un, modifié depuis");
        if (c.journal)
            dir.write("exe/Script/Journal_Orlimet.txt", "- Exécution le lundi\r\n");
        const std::string before = ReadWholeFile(host.session.ArchiveFile());
        // From here on, every free-space query reports 50 bytes, far less than the changed file
        // needs. The override was cleared before the first run, which had to succeed.
        platform::SetFreeSpaceOverride(
            [](const std::string&) { return std::optional<std::int64_t>(50); });
        host.boxes.clear();

        Run(c.interactive);

        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
        ExpectNoLeftovers();
        if (c.interactive) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Warning);
            EXPECT_EQ(host.boxes[0].text, "Espace insuffisant sur le lecteur ( " +
                                              platform::MountPointOf(host.session.ArchiveFile()) +
                                              "),\rOpération annulée.");
            // The label before the last one reports the cancel.
            EXPECT_EQ(host.labelFiles[host.labelFiles.size() - 2], "Opération annulée");
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
        // The low-disk line is appended, with a CR LF, after what the journal held. Without a
        // journal, none is created, not even by the unattended road.
        if (c.journal)
            EXPECT_EQ(ReadWholeFile(journal), "- Exécution le lundi\r\n" + kLowDiskLine + "\r\n");
        else
            EXPECT_FALSE(fs::exists(journal));
    }
}

TEST_F(UpdateArchiveTest, ReadOnlySourcesAreArchivedAndStayReadOnly) {
    const std::string x = Write("src/x.txt", "première version");
    const std::string y = Write("src/y.txt", "ne se compresse pas");
    FirstRun({x, y});
    const Stored oldY = *MemberOf(Members(host.session.ArchiveFile()), y);
    Write("src/x.txt", "seconde version");
    ::chmod(x.c_str(), 0444);
    ::chmod(y.c_str(), 0444);
    // Each member overflows to its file, and y's cannot be written, as on a full disk.
    PackerSeams::Budget(1);
    // Atomic so that a store from whatever thread runs the hook and the read after the run are
    // well defined.
    std::atomic<bool> writableWhileCompressed = false;
    const std::string run = host.session.TempDir() + platform::RunFolder::kPrefix.data();
    // Writes outside the run folder pass. When x's overflow file is written, the hook samples x's
    // mode; y's overflow file is refused with ENOSPC. x must have been writable while compressed,
    // and both sources must be 0444 again after the run.
    platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
        if (!path.starts_with(run))
            return 0;
        if (path.ends_with("/packed:x.txt"))
            writableWhileCompressed = (ModeOf(x) & S_IWUSR) != 0;
        return path.ends_with("/packed:y.txt") ? ENOSPC : 0;
    });

    UpdateArchive(host, nullptr);

    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_NE(MemberOf(members, x), nullptr);
    EXPECT_EQ(MemberOf(members, x)->data, Gzipped("seconde version"));
    // A file that could not be compressed keeps its earlier member.
    ASSERT_NE(MemberOf(members, y), nullptr);
    EXPECT_EQ(MemberOf(members, y)->raw, oldY.raw);
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].type, MsgType::Error);
    EXPECT_EQ(host.boxes[0].text, "Impossible d'archiver le fichier < y.txt >\rce fichier est "
                                  "probablement utilisé par Windows");
    EXPECT_TRUE(writableWhileCompressed);
    EXPECT_EQ(ModeOf(x), 0444u);
    EXPECT_EQ(ModeOf(y), 0444u);
    ExpectNoLeftovers();
}

// Thirty read-only files of 100000 noise bytes are updated in a forked child, which kills itself
// with sig when the at-th file is opened. Four workers keep several sources writable at once. 4
// signals × 2 roads × 3 points give 24 children. Each must die by that very signal, and afterwards
// its sources must be 0444 and the work folder empty.
TEST_F(UpdateArchiveTest, ReadOnlySourcesAreReadOnlyAgainWhateverEndsTheRun) {
    const HangGuard guard;
    std::vector<std::string> sources;
    for (int i = 0; i < 30; ++i)
        sources.push_back(Write("src/f" + std::to_string(i) + ".bin", Noise(100000, i)));
    FirstRun(sources);
    for (const std::string& s : sources)
        ASSERT_EQ(::chmod(s.c_str(), 0444), 0);
    // Several files are writable at once, one per worker.
    PackerSeams::Workers(4);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT, SIGKILL}) {
        for (const bool interactive : {true, false}) {
            for (const int at : {1, 12, 30}) {
                SCOPED_TRACE("signal " + std::to_string(sig) + " when file " + std::to_string(at) +
                             " is opened, " + (interactive ? "interactive" : "unattended"));
                // fork copies the whole test process, folders and seams included. The child runs
                // the update and leaves through _exit, so no gtest teardown or destructor of the
                // parent's objects runs in it.
                const pid_t child = ::fork();
                ASSERT_GE(child, 0);
                if (child == 0) {
                    // Atomic because workers open files on their own threads, and each open
                    // increments the count.
                    std::atomic<int> opened = 0;
                    // Sent to the process from a worker, as an outside sender does.
                    PackerSeams::OnOpened([&](const std::string&) {
                        if (++opened == at)
                            ::kill(::getpid(), sig);
                    });
                    Run(interactive);
                    ::_exit(0);
                }
                int status = 0;
                ASSERT_EQ(::waitpid(child, &status, 0), child);
                // Death by the same sig shows that the run let the signal end the process. A
                // normal exit 0 would mean the run finished first.
                ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
                // After a kill, the next run puts the modes back when it makes its folder.
                if (sig == SIGKILL)
                    platform::RunFolder::RemoveLeftovers(host.session.TempDir());
                // Whichever signal ended the child, every source must be 0444 again and the work
                // folder empty.
                for (const std::string& s : sources)
                    EXPECT_EQ(ModeOf(s), 0444u) << s;
                EXPECT_EQ(NamesIn(host.session.TempDir()), std::set<std::string>{});
                // Removed by hand in each round, so that the next child can take the lock whatever
                // ended the previous one.
                fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
            }
        }
    }
}

TEST_F(UpdateArchiveTest, RowsThatAreNoRegularFileKeepTheirEarlierMemberAndTheRunEnds) {
    // What comes under b's name after the first run, and when.
    enum class Put { Pipe, Device, KernelFile, PipeAfterTheRowsTest };
    const struct {
        const char* what;
        Put put;
    } cases[] = {
        {"pipe without a writer", Put::Pipe},
        {"link to a device that never ends", Put::Device},
        // A regular file of size 0 that gives bytes for ever.
        {"link to a kernel file that never ends", Put::KernelFile},
        {"pipe swapped in between the row's test and the open", Put::PipeAfterTheRowsTest},
    };
    const HangGuard guard;
    for (const auto& c : cases) {
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (interactive ? ", interactive" : ", unattended"));
            // Each round starts from a fresh two-member archive with onGzip1 cleared, so a
            // callback from the previous case cannot fire.
            host.listing.Clear();
            host.onGzip1 = nullptr;
            fs::remove(host.session.ArchiveFile());
            const std::string a = Write("src/a.txt", "un");
            const std::string b = Write("src/b.txt", "deux");
            FirstRun({a, b});
            const Stored oldB = *MemberOf(Members(host.session.ArchiveFile()), b);
            Write("src/a.txt", "un, modifié");
            // Removes b and puts the case's object in its place; the ASSERT inside returns only
            // from the lambda. /dev/zero gives zero bytes without end.
            const auto putInPlaceOfB = [b, put = c.put] {
                fs::remove(b);
                if (put == Put::Device)
                    fs::create_symlink("/dev/zero", b);
                else if (put == Put::KernelFile)
                    fs::create_symlink("/proc/self/pagemap", b);
                else
                    ASSERT_EQ(::mkfifo(b.c_str(), 0644), 0);
            };
            PackerSeams::Workers(-1);
            if (c.put == Put::PipeAfterTheRowsTest) {
                // Packed by the writer itself, which takes the gzip component for its settings,
                // then before packing a and before packing b.
                PackerSeams::Workers(0);
                // calls lives in the stored callback and starts at 0 each time the callback is set
                // anew. The third call swaps in the pipe after the row's own check of b has
                // passed.
                host.onGzip1 = [&, calls = 0](EngineRecorder&) mutable {
                    if (++calls == 3)
                        putInPlaceOfB();
                };
            } else {
                putInPlaceOfB();
            }
            host.boxes.clear();

            Run(interactive);

            const std::vector<Stored> members = Members(host.session.ArchiveFile());
            ASSERT_NE(MemberOf(members, a), nullptr);
            EXPECT_EQ(MemberOf(members, a)->data, Gzipped("un, modifié"));
            ASSERT_NE(MemberOf(members, b), nullptr);
            EXPECT_EQ(MemberOf(members, b)->raw, oldB.raw);
            if (interactive) {
                ASSERT_GE(host.boxes.size(), 1u);
                EXPECT_EQ(host.boxes[0].type, MsgType::Error);
                EXPECT_EQ(host.boxes[0].text,
                          "Impossible d'archiver le fichier < b.txt >\rce fichier est "
                          "probablement utilisé par Windows");
                // Then at most the reload's note: what is under b's name is newer than b's member.
                EXPECT_LE(host.boxes.size(), 2u);
                if (host.boxes.size() == 2) {
                    EXPECT_EQ(host.boxes[1].text,
                              "Certains fichiers ont été modifiés depuis la dernière sauvegarde");
                }
            } else {
                EXPECT_TRUE(host.boxes.empty());
            }
            // The lock is given back: the next run of the archive is not shut out.
            ExpectNoLeftovers();
            // b is removed so that the next round's Write makes a regular file again, instead of
            // writing into the pipe or through the link.
            fs::remove(b);
        }
    }

    // A new archive is told of the row too, and holds the rest.
    host.onGzip1 = nullptr;
    host.listing.Clear();
    fs::remove(host.session.ArchiveFile());
    host.session.SetArchiveFile(dir / "arch/neuf.qmz");
    const std::string a = Write("src/a.txt", "un");
    // A pipe with no writer, as a row of a new archive: the archive holds a alone, and one box
    // names the pipe by its file name.
    const std::string pipe = dir / "src/tube";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    AddRow(a);
    AddRow(pipe);
    host.boxes.clear();
    UpdateArchive(host, nullptr);
    EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())), std::vector<std::string>{a});
    EXPECT_EQ(host.BoxTexts(),
              std::vector<std::string>{"Impossible d'archiver le fichier < tube >\rce fichier est "
                                       "probablement utilisé par Windows"});
    ExpectNoLeftovers();
}

TEST_F(UpdateArchiveTest, PipePutUnderTheNameOnceTheFileIsReadLeavesTheRecordOfTheFileRead) {
    const std::string content = "lu avant que le tube ne prenne sa place";
    const std::string a = Write("src/a.txt", content);
    AddRow(a);
    // Swapped once the file is open: what is read is the file, whatever its name holds since.
    // Packed by the writer itself, so that the swap comes after the row's own test.
    PackerSeams::Workers(0);
    // The swap happens once, on the first open of a. What is stored is the file already open, so
    // the record keeps its size and kWhen date, not the pipe's.
    bool swapped = false;
    PackerSeams::OnOpened([&](const std::string& file) {
        if (file == a && !swapped) {
            swapped = true;
            fs::remove(a);
            EXPECT_EQ(::mkfifo(a.c_str(), 0644), 0);
        }
    });
    const HangGuard guard;

    UpdateArchive(host, nullptr);

    // Cleared right after the run, since the callback captures this test's locals by reference.
    PackerSeams::OnOpened({});
    ASSERT_TRUE(swapped);
    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(members[0].entry.Size(), static_cast<std::int32_t>(content.size()));
    EXPECT_EQ(members[0].entry.FileDate(), platform::TimeToDosDateTime(kWhen).value());
    EXPECT_EQ(members[0].data, Gzipped(content));
}

TEST_F(UpdateArchiveTest, WorkFolderIsTheArchiveFolder) {
    host.session.SetTempDir(dir / "arch/");
    const std::string a = Write("src/a.txt", "un");
    FirstRun({a, Write("src/b.txt", "deux")});
    const std::string before = ReadWholeFile(host.session.ArchiveFile());
    Write("src/a.txt", "un, modifié");
    // With the work folder equal to the archive folder, the archive must still be untouched until
    // the end. While labels name files, its bytes must equal those from before the run.
    bool untouchedDuring = true;
    host.onProcessMessages = [&](EngineRecorder& h) {
        if (h.labelFile.starts_with("Fichier : ")) // not the replacement, nor the reload
            untouchedDuring = untouchedDuring && ReadWholeFile(h.session.ArchiveFile()) == before;
    };
    std::set<std::string> written;
    // The hook only records the paths written; returning 0 injects no fault.
    platform::SetWriteFaultHook([&](const std::string& path, std::int64_t, std::size_t) {
        written.insert(path);
        return 0;
    });

    UpdateArchive(host, nullptr);

    // Only our own files, in the run's folder, beside an archive untouched until the end.
    ASSERT_EQ(written.size(), 1u);
    // runFolder ends with a separator. Dropping it and taking the path again gives its parent,
    // which must be the work folder itself. The only file written is the new archive inside that
    // run folder.
    const std::string runFolder = platform::ExtractFilePath(*written.begin());
    EXPECT_EQ(platform::ExtractFilePath(runFolder.substr(0, runFolder.size() - 1)),
              host.session.TempDir());
    EXPECT_EQ(written, std::set<std::string>{runFolder + "backup.qmz.new"});
    EXPECT_TRUE(untouchedDuring);
    EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data, Gzipped("un, modifié"));
    EXPECT_TRUE(host.boxes.empty());
    ExpectNoLeftovers();
}

// A forked child takes the archive's lock and holds it until it gets a byte on the second pipe, so
// both roads meet a lock held by another process.
TEST_F(UpdateArchiveTest, AnotherProcessHoldingTheLock) {
    const std::string a = Write("src/a.txt", "un");
    FirstRun({a});
    Write("src/a.txt", "un, modifié");
    const std::string before = ReadWholeFile(host.session.ArchiveFile());

    int ready[2];
    int release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The lock lives in an inner scope so that its destructor runs before _exit, which skips
    // destructors. Exit code 0 tells the parent that the child really held the lock.
    if (child == 0) {
        int code = 1;
        {
            const ArchiveLock lock(host.session.ArchiveFile());
            if (lock.Acquired())
                code = 0;
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(release[0], &c, 1);
        }
        ::_exit(code);
    }
    char c = 0;
    // Waiting for the ready byte makes sure the child has taken its lock before either run starts.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);

    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        host.boxes.clear();
        // With no journal, the unattended run's error goes to the application's box.
        if (interactive)
            Run(interactive);
        else
            EXPECT_THROW(Run(interactive), platform::Error);
        // The archive is unchanged and the work folder empty: a run that finds the lock held makes
        // nothing.
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
        EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
        if (interactive) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Error);
            EXPECT_EQ(host.boxes[0].text,
                      "L'archive < backup.qmz > est en cours de mise à jour par un autre "
                      "programme,\rréessayez plus tard.");
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
    }

    ASSERT_EQ(::write(release[1], &c, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Exit status 0 proves that the child had acquired the lock, so the refusals above came from
    // it.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Once it lets go, the update goes through.
    host.boxes.clear();
    UpdateArchive(host, nullptr);
    EXPECT_TRUE(host.boxes.empty());
    EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data, Gzipped("un, modifié"));
    ExpectNoLeftovers();
}

namespace {

// Holds an archive's update lock in a child process until it is destroyed.
class LockHeldElsewhere {
public:
    // If a pipe cannot be made, no child is forked: m_child stays -1, Held() is false and the
    // destructor does nothing.
    explicit LockHeldElsewhere(const std::string& archive) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_child = ::fork();
        // The child writes its ready byte once the lock is constructed, then blocks until the
        // release byte arrives. The lock's scope ends before _exit, so the lock is released first.
        if (m_child == 0) {
            int code = 1;
            {
                const ArchiveLock lock(archive);
                code = lock.Acquired() ? 0 : 1;
                char c = 1;
                (void)!::write(ready[1], &c, 1);
                (void)!::read(m_release[0], &c, 1);
            }
            ::_exit(code);
        }
        char c = 0;
        // m_held becomes true once the child's ready byte arrives. A failed fork leaves m_child at
        // -1 and m_held false without any read.
        m_held = m_child > 0 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        ::close(ready[1]);
    }
    // The release byte lets the child leave its blocking read, drop the lock and exit; waitpid
    // then reaps it.
    ~LockHeldElsewhere() {
        if (m_child <= 0)
            return;
        char c = 0;
        (void)!::write(m_release[1], &c, 1);
        int status = 0;
        ::waitpid(m_child, &status, 0);
        ::close(m_release[0]);
        ::close(m_release[1]);
    }
    // Copies are deleted because two owners would release and reap the same child twice.
    LockHeldElsewhere(const LockHeldElsewhere&) = delete;
    LockHeldElsewhere& operator=(const LockHeldElsewhere&) = delete;

    bool Held() const { return m_held; }

private:
    int m_release[2] = {-1, -1};
    pid_t m_child = -1;
    bool m_held = false;
};

} // namespace

// The lock is held in another process for each of three setups of the exe folder. With a journal,
// the unattended run returns NotUpdated and appends the locked line. Without one, it throws the
// lock's held message for the application to show. The Script folder is neither made nor removed.
TEST_F(UpdateArchiveTest, LockedUnattendedRunEndsWithAJournalLineOnlyInAnExistingJournal) {
    const std::string a = Write("src/a.txt", "un");
    FirstRun({a});
    Write("src/a.txt", "un, modifié");
    const std::string before = ReadWholeFile(host.session.ArchiveFile());
    const std::string journal = autobackup::JournalPath(host.session.ExeDir());
    const struct {
        const char* what;
        bool scriptFolder;
        bool journal;
    } cases[] = {
        {"journal", true, true},
        {"Script folder without a journal", true, false},
        {"no Script folder", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(host.session.ExeDir());
        if (c.scriptFolder)
            fs::create_directories(host.session.ExeDir() + "Script");
        if (c.journal)
            dir.write("exe/Script/Journal_Orlimet.txt",
                      "- Exécution le lundi\r\n- Archive : \"x\"\r\n");
        host.boxes.clear();
        {
            // other is destroyed at the end of this block, so the lock is released before the
            // checks below read the archive.
            const LockHeldElsewhere other(host.session.ArchiveFile());
            ASSERT_TRUE(other.Held());
            // Without a journal to say it, the application's error box does.
            if (c.journal) {
                EXPECT_EQ(AutoUpdateArchive(host), AutoUpdateResult::NotUpdated);
            } else {
                try {
                    AutoUpdateArchive(host);
                    ADD_FAILURE() << "no error";
                } catch (const platform::Error& e) {
                    EXPECT_STREQ(e.what(),
                                 ArchiveLock::HeldMessage(host.session.ArchiveFile()).c_str());
                }
            }
        }
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
        EXPECT_TRUE(host.boxes.empty());
        EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
        if (c.journal)
            EXPECT_EQ(ReadWholeFile(journal), "- Exécution le lundi\r\n- Archive : \"x\"\r\n" +
                                                  std::string(ArchiveLockedJournalLine) + "\r\n");
        else
            EXPECT_FALSE(fs::exists(journal));
        EXPECT_EQ(fs::exists(host.session.ExeDir() + "Script"), c.scriptFolder);
    }
    // Without the other run, the journal gets nothing more.
    dir.write("exe/Script/Journal_Orlimet.txt", "- Exécution le lundi\r\n");
    AutoUpdateArchive(host);
    EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data, Gzipped("un, modifié"));
    // A successful unattended run adds nothing to the journal.
    EXPECT_EQ(ReadWholeFile(journal), "- Exécution le lundi\r\n");
    ExpectNoLeftovers();
}

// Each case plants something at the lock file's path. Both roads must still update the archive
// without a box, without writing through a link and without hanging. What can be removed is gone
// afterwards. A non-empty folder stays, and the lock taken under the next name is removed when the
// run ends.
TEST_F(UpdateArchiveTest, ThingsPlantedUnderTheLockNameNeitherStopNorHangTheRun) {
    const std::string a = Write("src/a.txt", "un");
    FirstRun({a});
    const std::string outside = dir.write("outside.txt", "à garder");
    struct Case {
        const char* what;
        // Plants it at the lock's path; false skips the case.
        std::function<bool(const std::string&)> plant;
        bool stays; // cannot be removed: the lock goes to the next name
    };
    const Case cases[] = {
        {"a pipe", [](const std::string& p) { return ::mkfifo(p.c_str(), 0600) == 0; }, false},
        {"a link to a file",
         [&](const std::string& p) { return ::symlink(outside.c_str(), p.c_str()) == 0; }, false},
        {"a dangling link",
         [&](const std::string& p) { return ::symlink((dir / "nowhere").c_str(), p.c_str()) == 0; },
         false},
        {"a socket",
         [](const std::string& p) {
             // At most one byte short of sun_path is copied, so the zero-initialised address keeps
             // a terminating NUL. bind creates the socket file, and closing the descriptor leaves
             // that file in place.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             p.copy(address.sun_path, sizeof address.sun_path - 1);
             const bool bound =
                 ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
             ::close(fd);
             return bound;
         },
         false},
        {"another user's file",
         [](const std::string& p) {
             // Created exclusively by the test's user, then given to uid 65534; that chown fails
             // without root, and the case is then skipped.
             const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
             ::close(fd);
             return fd >= 0 && ::chown(p.c_str(), 65534, 65534) == 0;
         },
         false},
        {"an empty folder", [](const std::string& p) { return ::mkdir(p.c_str(), 0700) == 0; },
         false},
        {"a folder with a file",
         [](const std::string& p) {
             // creat makes a file inside the folder, so the folder cannot be removed the way an
             // empty one could.
             return ::mkdir(p.c_str(), 0700) == 0 &&
                    ::close(::creat((p + "/f").c_str(), 0600)) == 0;
         },
         true},
    };
    const std::string lockFile = ArchiveLock::LockFileFor(host.session.ArchiveFile());
    ASSERT_FALSE(lockFile.empty());
    // round grows across cases and roads, so each run archives new content, and the data check
    // proves that this very run updated the member.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        // error_code form, so a lock path that does not exist is not an error.
        fs::remove_all(lockFile, ec);
        // Cases that cannot be planted, such as a chown without root, are skipped with a note on
        // stdout rather than failed.
        if (!c.plant(lockFile)) {
            std::printf("skipped \"%s\": cannot be planted here (not root?)\n", c.what);
            continue;
        }
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(interactive ? "interactive" : "unattended");
            const std::string content = "version " + std::to_string(++round);
            Write("src/a.txt", content);
            host.boxes.clear();
            {
                const HangGuard guard;
                Run(interactive);
            }
            EXPECT_TRUE(host.BoxTexts().empty()) << host.BoxTexts().front();
            EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data, Gzipped(content));
            EXPECT_EQ(ReadWholeFile(outside), "à garder");
            if (c.stays) {
                EXPECT_TRUE(fs::is_directory(lockFile));
                // lockFile ends with ".lock", five bytes; the next name puts "-1" before it, and
                // that lock must be gone after the run.
                EXPECT_FALSE(fs::exists(lockFile.substr(0, lockFile.size() - 5) + "-1.lock"));
            } else {
                // symlink_status, so that a dangling link left behind still counts as existing.
                EXPECT_FALSE(fs::exists(fs::symlink_status(lockFile)));
            }
        }
        // Two runs still exclude each other when the lock had to take the next name.
        const LockHeldElsewhere other(host.session.ArchiveFile());
        ASSERT_TRUE(other.Held());
        // While the child holds the lock, a second lock in this process must fail, whichever name
        // the planted object forced.
        const ArchiveLock second(host.session.ArchiveFile());
        EXPECT_FALSE(second.Acquired());
    }
}

// XDG_RUNTIME_DIR names the lock's folder. The test plants a 0600 file of its own under the lock's
// name, then gives the folder to the other user, who cannot open that file but may unlink it from
// a folder they own.
TEST_F(UpdateArchiveTest, LockFileOfAnotherUserInTheFolderOfANonRootRunDoesNotStopIt) {
    // The run as a user who cannot open the planted file at all.
    ::chmod(dir.path().c_str(), 0755);
    const std::string session = dir / "session";
    fs::create_directory(session);
    ::chmod(session.c_str(), 0700);
    std::string name;
    {
        const ScopedEnvVar own("XDG_RUNTIME_DIR", session);
        // The lock's name is computed with the same XDG_RUNTIME_DIR the other user will have, so
        // planted is exactly the path that the user's run will try.
        name = platform::ExtractFileName(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
    }
    ASSERT_FALSE(name.empty());
    const std::string planted = session + "/" + name;
    const int fd = ::open(planted.c_str(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    if (::chown(session.c_str(), kOtherUid, kOtherGid) != 0)
        GTEST_SKIP() << "cannot give a folder to another user (not root)";

    const std::string archive = host.session.ArchiveFile();
    // The lambda runs as the other user and reports any failure as text. An empty string means the
    // lock was taken at the planted path, as a regular file of that user with no group or other
    // permission bits.
    const std::string report = AsOtherUser([&] {
        ::setenv("XDG_RUNTIME_DIR", session.c_str(), 1);
        try {
            const ArchiveLock lock(archive);
            struct stat st {};
            const bool ok = lock.Acquired() && lock.LockFile() == planted &&
                            ::lstat(planted.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                            st.st_uid == kOtherUid && (st.st_mode & 077) == 0;
            return ok ? std::string() : "lock " + lock.LockFile() + " not taken as expected";
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(report, "");
    // Releasing the lock at the end of the other user's scope leaves nothing at the planted path.
    EXPECT_FALSE(fs::exists(planted));
}

TEST_F(UpdateArchiveTest, WithoutASessionFolderTheLockStaysInTheUsersOwnFolders) {
    fs::create_directory(dir / "home");
    const ScopedEnvVar noSession("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnvVar noCache("XDG_CACHE_HOME", std::nullopt);
    const ScopedEnvVar home("HOME", dir / "home");
    // With no runtime or cache folder in the environment, the lock path falls back under
    // HOME/.cache. The lock file is 0600, and no file of that name appears in /tmp, either for a
    // bare ArchiveLock or during an unattended run.
    const std::string lockFile = ArchiveLock::LockFileFor(host.session.ArchiveFile());
    EXPECT_EQ(platform::ExtractFilePath(lockFile), dir / "home/.cache/vandrel/run/");
    const std::string name = platform::ExtractFileName(lockFile);
    {
        const ArchiveLock lock(host.session.ArchiveFile());
        ASSERT_TRUE(lock.Acquired());
        EXPECT_EQ(lock.LockFile(), lockFile);
        EXPECT_TRUE(fs::is_regular_file(lockFile));
        EXPECT_EQ(ModeOf(lockFile), 0600u);
        EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + name)));
    }
    const std::string a = Write("src/a.txt", "un");
    FirstRun({a});
    Write("src/a.txt", "un, modifié");
    AutoUpdateArchive(host);
    EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data, Gzipped("un, modifié"));
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/" + name)));
    ExpectNoLeftovers();
}

TEST_F(UpdateArchiveTest, FullDiskWhileTheNewArchiveIsWritten) {
    // Existing archive: nothing changes, the error goes to the caller, no reload.
    {
        const std::string a = Write("src/a.txt", "un");
        FirstRun({a, Write("src/b.txt", "deux")});
        const std::string before = ReadWholeFile(host.session.ArchiveFile());
        Write("src/a.txt", "un, modifié");
        // Every write to a file ending in .new fails with ENOSPC, so the new archive in the work
        // folder cannot be written at all. Both roads throw, the archive stays as it was, and no
        // reload runs.
        platform::SetWriteFaultHook([](const std::string& path, std::int64_t, std::size_t) {
            return path.ends_with(".new") ? ENOSPC : 0;
        });
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(interactive ? "interactive" : "unattended");
            try {
                Run(interactive);
                ADD_FAILURE() << "no error";
            } catch (const platform::StreamWriteError& e) {
                // The file the disk refused is named, in the work folder.
                const std::string text = e.what();
                EXPECT_TRUE(
                    text.starts_with("Impossible d'écrire dans " + host.session.TempDir()) &&
                    text.ends_with(".new"))
                    << text;
                // sysError keeps the errno of the refused write.
                EXPECT_EQ(e.sysError(), ENOSPC);
            }
            EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
            EXPECT_TRUE(host.waitLabels.empty());
            ExpectNoLeftovers();
        }
        // The unattended road sets no labels, so the last label still comes from the interactive
        // round.
        EXPECT_EQ(host.labelFiles.back(), "Terminé");
        // Cleared before the second part, which sets a hook of its own.
        platform::SetWriteFaultHook({});
    }
    // New archive: the members written whole are kept, none cut.
    host.session.SetArchiveFile(dir / "arch/neuf.qmz");
    host.listing.Clear();
    // Three noise files of 600000 bytes barely shrink, so each member is about 600000 bytes. The
    // header and a's member end well before offset 1 MiB (1048576), while b's member would reach
    // about 1200000. Writes from 1 MiB on fail, so the archive must hold a alone and whole, and
    // the work folder must be empty.
    const std::string first = Noise(600000, 1);
    const std::string a = Write("big/a.bin", first);
    AddRow(a);
    AddRow(Write("big/b.bin", Noise(600000, 2)));
    AddRow(Write("big/c.bin", Noise(600000, 3)));
    platform::SetWriteFaultHook([](const std::string& path, std::int64_t offset, std::size_t) {
        return path.ends_with(".new") && offset >= (1 << 20) ? ENOSPC : 0;
    });

    EXPECT_THROW(UpdateArchive(host, nullptr), platform::StreamWriteError);

    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    EXPECT_EQ(FullPaths(members), std::vector<std::string>{a});
    EXPECT_EQ(members.at(0).data, Gzipped(first));
    EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
}

// Each case rebuilds a one-member archive, sets it to 0640 and, as root, to uid and gid 1234. It
// then updates a by renaming a new archive over the old one, or by copying, possibly through a
// symbolic link in another folder. The mode, the owner and the link itself must survive every
// route.
TEST_F(UpdateArchiveTest, ReplacementThroughEitherRoute) {
    const struct {
        const char* what;
        bool copyOnly;
        bool fullDisk;
        bool interactive;
        bool viaLink;
    } cases[] = {
        {"rename", false, false, true, false},
        {"copy beside the archive", true, false, true, false},
        {"copy onto a full disk", true, true, true, false},
        {"copy onto a full disk, unattended", true, true, false, false},
        {"rename through a link", false, false, true, true},
        {"copy through a link, unattended", true, false, false, true},
    };
    const std::string real = dir / "arch/backup.qmz";
    const std::string link = dir / "liens/backup.qmz";
    fs::create_directories(dir / "liens");
    fs::create_symlink(real, link);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SetWriteFaultHook({});
        host.session.SetArchiveFile(real);
        host.listing.Clear();
        fs::remove(real);
        const std::string a = Write("src/a.txt", "un");
        FirstRun({a});
        ::chmod(real.c_str(), 0640);
        // As root the archive belongs to somebody else, whose it must stay.
        const bool root = ::getuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(real.c_str(), 1234, 1234), 0);
        }
        if (c.viaLink) {
            host.session.SetArchiveFile(link);
            // The listing is loaded again through the link's path, so the session's archive path
            // and the rows agree before the run.
            LoadArchive(host, false, nullptr);
        }
        Write("src/a.txt", "un, modifié");
        const std::string before = ReadWholeFile(real);
        SetReplaceByCopyOnly(c.copyOnly);
        if (c.fullDisk) {
            // Every write to a path starting with ".backup.qmz." in the archive's folder fails, so
            // a copy made there cannot be finished.
            const std::string beside = dir / "arch/.backup.qmz.";
            platform::SetWriteFaultHook(
                [beside](const std::string& path, std::int64_t, std::size_t) {
                    return path.starts_with(beside) ? ENOSPC : 0;
                });
        }
        host.boxes.clear();
        host.labelFiles.clear();

        // The unattended run has no box of its own for a failed copy: the error goes to the
        // application's error box, as it is no success.
        if (c.fullDisk && !c.interactive)
            EXPECT_THROW(Run(c.interactive), platform::Error);
        else
            Run(c.interactive);

        if (c.fullDisk) {
            EXPECT_EQ(ReadWholeFile(real), before);
            if (c.interactive) {
                ASSERT_EQ(host.boxes.size(), 1u);
                EXPECT_EQ(host.boxes[0].type, MsgType::Error);
                EXPECT_EQ(host.boxes[0].text, "Opération annulée");
                EXPECT_EQ(host.labelFiles[host.labelFiles.size() - 2], "Opération annulée");
            } else {
                EXPECT_TRUE(host.boxes.empty());
            }
        } else {
            EXPECT_EQ(MemberOf(Members(real), a)->data, Gzipped("un, modifié"));
            EXPECT_TRUE(host.boxes.empty());
        }
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(ModeOf(real), 0640u);
        if (root) {
            struct stat st {};
            ASSERT_EQ(::stat(real.c_str(), &st), 0);
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 1234u);
        }
        // The real path is set back before ExpectNoLeftovers, which looks in the archive's folder,
        // not the link's.
        host.session.SetArchiveFile(real);
        ExpectNoLeftovers();
    }
}

TEST_F(UpdateArchiveTest, FileOfTwoGibibytesKeepsItsEarlierMemberWithoutBeingCompressed) {
    const std::string big = Write("src/big.bin", "petit autrefois");
    const std::string a = Write("src/a.txt", "un");
    FirstRun({big, a});
    const Stored oldBig = *MemberOf(Members(host.session.ArchiveFile()), big);
    // 2^31 bytes is one more than the largest value a signed 32-bit size can hold (2147483647).
    // truncate makes the file sparse, so no disk space is spent. The date is set back to kWhen so
    // that only the size differs from the member.
    ASSERT_EQ(::truncate(big.c_str(), std::int64_t{1} << 31), 0);
    const utimbuf times{kWhen, kWhen};
    ASSERT_EQ(::utime(big.c_str(), &times), 0);
    // If the file were opened for packing this would turn true; the size must refuse it before any
    // open.
    std::atomic<bool> compressed = false;
    PackerSeams::OnOpened([&](const std::string& file) {
        if (file == big)
            compressed = true;
    });

    // The second round runs over the archive the first round wrote, in which big's earlier member
    // was carried.
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        host.boxes.clear();
        Run(interactive);
        EXPECT_FALSE(compressed);
        const std::vector<Stored> members = Members(host.session.ArchiveFile());
        ASSERT_NE(MemberOf(members, big), nullptr);
        EXPECT_EQ(MemberOf(members, big)->raw, oldBig.raw);
        EXPECT_NE(MemberOf(members, a), nullptr);
        if (interactive) {
            ASSERT_EQ(host.boxes.size(), 1u);
            EXPECT_EQ(host.boxes[0].type, MsgType::Error);
            EXPECT_EQ(host.boxes[0].text, "Impossible d'archiver le fichier < big.bin >\rsa taille "
                                          "atteint la limite de 2 Go du format "
                                          "d'archive");
        } else {
            EXPECT_TRUE(host.boxes.empty());
        }
    }
}

TEST_F(UpdateArchiveTest, ArchiveThatWouldPassTheSizeLimit) {
    // b grows past what the limit leaves; its earlier member is kept when that one still fits.
    const struct {
        const char* what;
        std::int64_t belowOldSize;
        bool earlierKept;
    } cases[] = {{"earlier member fits", 0, true}, {"nothing fits", 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit is cleared before the first run, which must build the archive unhindered.
        ArchiveWriter::SetSizeLimit(0);
        host.listing.Clear();
        fs::remove(host.session.ArchiveFile());
        const std::string a = Write("src/a.txt", "un");
        const std::string b = Write("src/b.bin", Noise(1000, 7));
        FirstRun({a, b});
        const Stored oldB = *MemberOf(Members(host.session.ArchiveFile()), b);
        // oldSize is the first archive's size, and the limit becomes that size (belowOldSize 0) or
        // one byte less. b grows from 1000 to 3000 noise bytes, which do not shrink, so its new
        // member cannot fit in either case. At oldSize, the old member still fits and is kept; one
        // byte below, even the old archive does not fit, and b is dropped.
        const auto oldSize = static_cast<std::int64_t>(fs::file_size(host.session.ArchiveFile()));
        Write("src/b.bin", Noise(3000, 8));
        ArchiveWriter::SetSizeLimit(oldSize - c.belowOldSize);
        host.boxes.clear();

        UpdateArchive(host, nullptr);

        const std::vector<Stored> members = Members(host.session.ArchiveFile());
        EXPECT_NE(MemberOf(members, a), nullptr);
        if (c.earlierKept) {
            ASSERT_NE(MemberOf(members, b), nullptr);
            EXPECT_EQ(MemberOf(members, b)->raw, oldB.raw);
        } else {
            EXPECT_EQ(MemberOf(members, b), nullptr);
        }
        EXPECT_LE(static_cast<std::int64_t>(fs::file_size(host.session.ArchiveFile())),
                  oldSize - c.belowOldSize);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "Impossible d'archiver le fichier < b.bin >\rl'archive "
                                      "dépasserait la taille limite de 2 Go");
    }
}

TEST_F(UpdateArchiveTest, NamesAndFoldersBeyondTheirFieldsAreNeverCut) {
    // Folders of exactly the given length in bytes, "/" included.
    const auto folderOf = [&](std::size_t length) {
        const std::string base = dir / "f/";
        // Example: with a base of 20 bytes and length 250, 229 'd' bytes and the final '/' give 20
        // + 229 + 1 = 250.
        std::string folder = base + std::string(length - base.size() - 1, 'd') + "/";
        fs::create_directories(folder);
        return folder;
    };
    const struct {
        std::string file;
        bool archived;
    } cases[] = {
        {dir / ("n/" + std::string(100, 'n')), true},
        {dir / ("n/" + std::string(101, 'n')), false},
        {folderOf(250) + "a.txt", true},
        {folderOf(251) + "b.txt", false},
    };
    // A name of 100 bytes and a folder of 250 bytes are archived; one byte more of either is
    // refused. Each refused file gets one box, in row order, and no member.
    std::vector<std::string> expected;
    std::vector<std::string> refused;
    for (const auto& c : cases) {
        fs::create_directories(platform::ExtractFilePath(c.file));
        Write(c.file.substr(dir.path().size()), "contenu");
        AddRow(c.file);
        (c.archived ? expected : refused).push_back(c.file);
    }

    UpdateArchive(host, nullptr);

    EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())), expected);
    ASSERT_EQ(host.boxes.size(), refused.size());
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_EQ(host.boxes[i].text,
                  "Impossible d'archiver le fichier < " + platform::ExtractFileName(refused[i]) +
                      " >\rson nom ou son dossier est trop long pour l'archive");
}

TEST_F(UpdateArchiveTest, TimesWithoutAPackedFormGiveFileDateZero) {
    // The first two times fall outside the range a DOS date can encode, one before it and one
    // after, and both records must carry 0. kWhen gets its normal packed date. 86400 × 365 × 5 =
    // 157680000 seconds after the epoch; 4420000000 needs a 64-bit time_t.
    const struct {
        std::time_t when;
        std::int32_t fileDate;
    } cases[] = {
        {std::time_t{86400} * 365 * 5, 0}, // 1975
        {std::time_t{4420000000}, 0},      // 2110
        {kWhen, platform::TimeToDosDateTime(kWhen).value()},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        AddRow(Write("src/f" + std::to_string(i), "contenu", cases[i].when));

    UpdateArchive(host, nullptr);

    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_EQ(members.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(members[i].entry.FileDate(), cases[i].fileDate) << i;
}

// b vanishes, so its member can only be carried over. Its row's position is then set to values
// that name no record or another member: -5, 50, the file's size, 1000 past it, and a's own
// record.
TEST_F(UpdateArchiveTest, CarryOverFindsTheMemberByPathWhenItsPositionNoLongerFits) {
    const std::string a = Write("src/a.txt", "un");
    const std::string b = Write("src/b.txt", "deux");
    FirstRun({a, b});
    const std::int64_t size = static_cast<std::int64_t>(fs::file_size(host.session.ArchiveFile()));
    const Stored oldB = *MemberOf(Members(host.session.ArchiveFile()), b);
    const std::int64_t positionOfA = MemberOf(Members(host.session.ArchiveFile()), a)->position;
    fs::remove(b);

    // Positions that name no record, or another member (the archive was rewritten by another
    // program since it was loaded): the member is found by its path and kept whole.
    for (const std::int64_t position :
         {std::int64_t{-5}, std::int64_t{50}, size, size + 1000, positionOfA}) {
        SCOPED_TRACE(position);
        // Looked up anew on each pass, because the reload after each update replaces the rows.
        TListingRow* rowB = nullptr;
        for (int i = 0; i < host.listing.Count(); ++i)
            if (host.listing.Row(i).Caption == "b.txt")
                rowB = &host.listing.Row(i);
        ASSERT_NE(rowB, nullptr);
        rowB->Position = position;
        host.boxes.clear();
        UpdateArchive(host, nullptr);
        const std::vector<Stored> members = Members(host.session.ArchiveFile());
        ASSERT_NE(MemberOf(members, b), nullptr);
        EXPECT_EQ(MemberOf(members, b)->raw, oldB.raw);
        EXPECT_TRUE(host.boxes.empty());
    }

    // A row whose file was never archived, with a position that names another member: nothing
    // is written for it.
    const std::string c = Write("src/c.txt", "trois");
    AddRow(c);
    // A position naming a's record must not make the run store a's member under c's name.
    host.listing.Row(host.listing.Count() - 1).Position = positionOfA;
    fs::remove(c);
    UpdateArchive(host, nullptr);
    EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), c), nullptr);
    EXPECT_TRUE(host.boxes.empty());
}

TEST_F(UpdateArchiveTest, MembersSurviveAnotherProgramRewritingTheArchiveSinceTheLoad) {
    const std::string a = Write("src/a.txt", std::string(3000, 'a'));
    const std::string b = Write("src/b.txt", std::string(7000, 'b'));
    const std::string c = Write("src/c.txt", "c");
    FirstRun({a, b, c});
    const Stored oldA = *MemberOf(Members(host.session.ArchiveFile()), a);

    // Another program updates the same archive with its rows in another order: every record
    // moves, while this listing keeps the positions it loaded.
    {
        // A second recorder loads the same archive, sorts its rows by caption in reverse, ignoring
        // case, and updates unattended. Every record moves, while this host's rows keep the
        // positions of the first load. a is then removed, and the run must find a's member by path
        // in the rewritten archive.
        EngineRecorder other;
        other.session.SetTempDir(host.session.TempDir());
        other.session.SetArchiveFile(host.session.ArchiveFile());
        LoadArchive(other, false, nullptr);
        other.sortColumn = 1;
        other.listing.AlphaSort([](const TListingRow& x, const TListingRow& y) {
            return -CompareTextIgnoreCase(x.Caption, y.Caption);
        });
        AutoUpdateArchive(other);
    }
    // Confirms the premise: a's record now lies elsewhere than the position this listing holds for
    // a, or the listing has none.
    ASSERT_NE(MemberOf(Members(host.session.ArchiveFile()), a)->position, [&] {
        for (int i = 0; i < host.listing.Count(); ++i)
            if (host.listing.Row(i).Caption == "a.txt")
                return host.listing.Row(i).Position;
        return std::optional<std::int64_t>();
    }());
    fs::remove(a);

    UpdateArchive(host, nullptr);

    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_NE(MemberOf(members, a), nullptr);
    EXPECT_EQ(MemberOf(members, a)->data, oldA.data);
    EXPECT_NE(MemberOf(members, b), nullptr);
    EXPECT_NE(MemberOf(members, c), nullptr);
}

TEST_F(UpdateArchiveTest, PassEndsOnADamagedOldArchive) {
    const struct {
        const char* what;
        bool badSignature; // else: the carried member's data ends early
    } cases[] = {{"signature", true}, {"data cut short", false}};
    for (const auto& c : cases) {
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (interactive ? ", interactive" : ", unattended"));
            host.listing.Clear();
            fs::remove(host.session.ArchiveFile());
            const std::string a = Write("src/a.txt", "un");
            const std::string b = Write("src/b.txt", std::string(2000, 'b'));
            FirstRun({a, b});
            // b is removed so that the pass must copy its member from the old archive. One case
            // alters byte 5; the other cuts the last 5 bytes, which shortens the data of b, the
            // last member.
            fs::remove(b);
            std::string damaged = ReadWholeFile(host.session.ArchiveFile());
            if (c.badSignature)
                damaged[5] = 'x';
            else
                damaged.resize(damaged.size() - 5);
            dir.write("arch/backup.qmz", damaged);
            host.boxes.clear();

            // A bad signature is reported as incompatible, in a box on both roads. Data ending
            // early throws a read error instead. Either way the archive stays as it is and no
            // reload runs.
            if (c.badSignature) {
                Run(interactive);
                ASSERT_EQ(host.boxes.size(), 1u);
                EXPECT_EQ(host.boxes[0].type, MsgType::Error);
                EXPECT_EQ(host.boxes[0].text, std::string(kMsgIncompatibleArchive));
            } else {
                EXPECT_THROW(Run(interactive), platform::StreamReadError);
                EXPECT_TRUE(host.boxes.empty());
            }
            EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), damaged);
            EXPECT_TRUE(host.waitLabels.empty()); // no reload
            if (interactive) {
                EXPECT_EQ(host.labelFiles.back(), "Terminé");
            }
            ExpectNoLeftovers();
        }
    }
}

TEST_F(UpdateArchiveTest, ArchiveInAFolderThatTakesNoNewFile) {
    if (::getuid() != 0)
        GTEST_SKIP()
            << "needs root to run the update as user 65534, who may write the archive but not "
               "its root-owned folder";
    // User 65534 owns the archive and may write it, but the arch folder is root's with mode 0755.
    // No new file can be made beside the archive, so the update has to write over the archive
    // itself.
    HangGuard guard;
    constexpr uid_t kUser = 65534;
    // What that user must reach: the test folder, the work folder, the journal, a runtime folder.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((dir / "arch").c_str(), 0755), 0);
    ASSERT_EQ(::chown(host.session.TempDir().c_str(), kUser, kUser), 0);
    const std::string runtime = dir / "run";
    fs::create_directories(runtime);
    ASSERT_EQ(::chmod(runtime.c_str(), 0700), 0);
    ASSERT_EQ(::chown(runtime.c_str(), kUser, kUser), 0);
    const std::string journal = autobackup::JournalPath(host.session.ExeDir());
    const std::string journalStart = "- Exécution le lundi\r\n";
    dir.write("exe/Script/Journal_Orlimet.txt", journalStart);
    ASSERT_EQ(::chown((dir / "exe/Script").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chown(journal.c_str(), kUser, kUser), 0);
    // Target of the link planted under the kept archive's first name; its content must never
    // change.
    const std::string victim = dir.write("victim", "à ne pas toucher");

    const struct {
        const char* what;
        bool interactive;
        bool copyFails;
        bool nameTaken; // something lies under the first name for a kept archive
        // Defaults to true, so the cases that list four values have a journal.
        bool journal = true;
    } cases[] = {
        {"interactive", true, false, false},
        {"unattended", false, false, false},
        {"interactive, the copy in place fails", true, true, true},
        {"unattended, the copy in place fails", false, true, false},
        {"unattended, the copy in place fails, no journal", false, true, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        host.listing.Clear();
        fs::remove(host.session.ArchiveFile());
        // Empties the work folder of any kept archive left by the previous case.
        for (const auto& e : fs::directory_iterator(host.session.TempDir()))
            fs::remove(e.path());
        dir.write("exe/Script/Journal_Orlimet.txt", journalStart);
        if (!c.journal)
            fs::remove(journal);
        const std::string a = Write("src/a.txt", "un");
        FirstRun({a});
        const std::string archive = host.session.ArchiveFile();
        ASSERT_EQ(::chown(archive.c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chmod(archive.c_str(), 0644), 0);
        // Large enough for the copy over the archive to take several writes.
        const std::string changed = Noise(600000, 9);
        Write("src/a.txt", changed);
        const std::string before = ReadWholeFile(archive);
        // With the first name taken by a link, the kept archive takes the -2 name, and the link is
        // left alone.
        if (c.nameTaken)
            fs::create_symlink(victim, host.session.TempDir() + "backup.nouvelle.qmz");
        const std::string kept = host.session.TempDir() +
                                 (c.nameTaken ? "backup.nouvelle-2.qmz" : "backup.nouvelle.qmz");
        host.boxes.clear();
        host.labelFiles.clear();

        const std::string seen = AsOtherUser([&] {
            ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            // The disk fills up once the copy over the archive has begun.
            if (c.copyFails)
                platform::SetWriteFaultHook(
                    [dest = platform::ResolvePath(archive)](const std::string& path,
                                                            std::int64_t offset, std::size_t) {
                        // The first write over the archive, at offset 0, succeeds, and later ones
                        // fail. The archive ends up damaged while the whole new archive is still
                        // at hand.
                        return path == dest && offset > 0 ? ENOSPC : 0;
                    });
            Run(c.interactive);
            std::string out;
            for (const EngineRecorder::Box& b : host.boxes)
                out += "box: " + b.text + "\n";
            if (host.labelFiles.size() >= 2)
                out += "label: " + host.labelFiles[host.labelFiles.size() - 2] + "\n";
            return out;
        });

        struct stat st {};
        ASSERT_EQ(::stat(archive.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kUser);
        EXPECT_EQ(st.st_mode & 07777, 0644u);
        // Whether the copy failed or not, the archive's folder holds only the archive, with its
        // owner and mode kept.
        EXPECT_EQ(NamesIn(dir / "arch"), std::set<std::string>{"backup.qmz"});
        EXPECT_EQ(ReadWholeFile(victim), "à ne pas toucher");
        if (!c.copyFails) {
            EXPECT_EQ(MemberOf(Members(archive), a)->data, Gzipped(changed));
            EXPECT_EQ(seen, c.interactive ? "label: Mise à jour de l'archive OK\n" : "");
            EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
            EXPECT_EQ(ReadWholeFile(journal), journalStart);
            continue;
        }
        // The archive is damaged; the new one is kept, whole, private, and named.
        EXPECT_NE(ReadWholeFile(archive), before);
        // The kept archive holds the new content and is readable only by its owner (0600).
        const std::string message = "La mise à jour de l'archive < backup.qmz > a échoué,\r"
                                    "la nouvelle archive est conservée dans < " +
                                    kept + " >";
        if (c.interactive) {
            // The reload afterwards may report the damage in a box of its own.
            EXPECT_TRUE(seen.starts_with("box: " + message + "\n")) << seen;
            EXPECT_TRUE(seen.ends_with("label: Opération annulée\n")) << seen;
            EXPECT_EQ(ReadWholeFile(journal), journalStart);
        } else if (c.journal) {
            EXPECT_EQ(seen, "");
            EXPECT_EQ(ReadWholeFile(journal),
                      journalStart + KeptArchiveJournalLine("backup.qmz", kept) + "\r\n");
        } else {
            // No journal to say it: the error reaches the application's box.
            EXPECT_EQ(seen, "exception: " + message);
            EXPECT_FALSE(fs::exists(journal));
        }
        ASSERT_TRUE(fs::exists(kept));
        EXPECT_EQ(ModeOf(kept), 0600u);
        EXPECT_EQ(MemberOf(Members(kept), a)->data, Gzipped(changed));
        std::set<std::string> expected{platform::ExtractFileName(kept)};
        if (c.nameTaken) {
            expected.insert("backup.nouvelle.qmz");
            EXPECT_TRUE(fs::is_symlink(host.session.TempDir() + "backup.nouvelle.qmz"));
        }
        EXPECT_EQ(NamesIn(host.session.TempDir()), expected);
    }
}

// The in-place road as user 65534, who may write the archive but not its folder (or may not
// give a new file the archive's group): signals wait until the archive is whole, a kill leaves
// the whole new archive and a record by which the next run finishes the copy.
class InPlaceUpdateTest : public UpdateArchiveTest {
protected:
    static constexpr uid_t kUser = 65534;

    // Without a way to run as another user, SetUp does nothing, and each test skips itself at its
    // start. Otherwise it gives user 65534 the work folder, private run and data folders, and a
    // Script folder with a journal they may write.
    void SetUp() override {
        if (!CanRunAsOtherUser())
            return;
        ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
        ASSERT_EQ(::chmod((dir / "arch").c_str(), 0755), 0);
        ASSERT_EQ(::chown(host.session.TempDir().c_str(), kUser, kUser), 0);
        for (const std::string folder : {"run", "data"}) {
            fs::create_directories(dir / folder);
            ASSERT_EQ(::chmod((dir / folder).c_str(), 0700), 0);
            ASSERT_EQ(::chown((dir / folder).c_str(), kUser, kUser), 0);
        }
        dir.write("exe/Script/Journal_Orlimet.txt", kJournalStart);
        ASSERT_EQ(::chown((dir / "exe/Script").c_str(), kUser, kUser), 0);
        ASSERT_EQ(::chown(autobackup::JournalPath(host.session.ExeDir()).c_str(), kUser, kUser), 0);
    }

    // The archive of a, the user's; then a changes, large enough for many writes.
    void PrepareArchive(gid_t group = kUser, mode_t mode = 0644) {
        // Rebuilds the one-member archive from scratch and hands it to the user with the given
        // group and mode. It then rewrites a with 3000000 noise bytes: at 256 KiB per write,
        // 3000000 / 262144 ≈ 11.4, so copying the new archive over the old one takes 12 writes.
        host.listing.Clear();
        fs::remove(host.session.ArchiveFile());
        dir.write("exe/Script/Journal_Orlimet.txt", kJournalStart);
        a = Write("src/a.txt", "un");
        FirstRun({a});
        ASSERT_EQ(::chown(host.session.ArchiveFile().c_str(), kUser, group), 0);
        ASSERT_EQ(::chmod(host.session.ArchiveFile().c_str(), mode), 0);
        changed = Noise(3000000, 11);
        Write("src/a.txt", changed);
        host.boxes.clear();
    }

    // fn as the user, with its runtime and data folders; what it reports.
    std::string AsTheUser(const std::function<std::string()>& fn) {
        // XDG_DATA_HOME points at dir/data, where Records reads back the records of interrupted
        // copies.
        return AsOtherUser([&] {
            ::setenv("XDG_RUNTIME_DIR", (dir / "run").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
            return fn();
        });
    }

    // An update as the user that raises sig at the write-th write over the archive in place.
    std::string SignalledRun(bool interactive, int sig, int write) {
        // Counts the writes to the archive's resolved path and raises sig from inside the write-th
        // one. If the run returns, the text says so, and a test expecting the signal to end the
        // process then fails on it.
        return AsTheUser([&] {
            int writes = 0;
            platform::SetWriteFaultHook(
                [&, dest = platform::ResolvePath(host.session.ArchiveFile())](
                    const std::string& path, std::int64_t, std::size_t) {
                    if (path == dest && ++writes == write)
                        ::raise(sig);
                    return 0;
                });
            Run(interactive);
            return std::string("not ended by the signal");
        });
    }

    // Names in the data folder's subfolder; one is there while an interrupted copy waits to be
    // finished.
    std::set<std::string> Records() { return NamesIn(dir / "data/vandrel"); }

    // True when a's member holds the changed content.
    bool ArchiveIsNew() {
        const std::vector<Stored> members = Members(host.session.ArchiveFile());
        const Stored* m = MemberOf(members, a);
        return m != nullptr && m->data == Gzipped(changed);
    }

    static constexpr const char* kJournalStart = "- Exécution le lundi\r\n";
    std::string a;
    std::string changed;
};

// One road (interactive or unattended) and one terminating signal per test, so that each stays
// well within its time on a loaded machine.
class InPlaceSignalTest : public InPlaceUpdateTest,
                          public ::testing::WithParamInterface<std::tuple<bool, int>> {};

TEST_P(InPlaceSignalTest, TerminatingSignalsWaitUntilTheArchiveIsWholeAndLeaveNothing) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run the update as a user who cannot write the folder";
    HangGuard guard;
    // The signal arrives during the copy over the archive. The process still ends by it, but only
    // once the archive is whole and new, with no kept copy, record or stray file.
    const auto [interactive, sig] = GetParam();
    // The copy takes 12 writes of 256 KiB: at its first, in the middle and at its last.
    for (const int write : {1, 2, 6, 11, 12}) {
        SCOPED_TRACE("signal at write " + std::to_string(write));
        PrepareArchive();

        const std::string seen = SignalledRun(interactive, sig, write);

        EXPECT_TRUE(seen.ends_with("(the child did not end normally)")) << seen;
        EXPECT_TRUE(ArchiveIsNew());
        EXPECT_EQ(NamesIn(dir / "arch"), std::set<std::string>{"backup.qmz"});
        EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
        EXPECT_TRUE(Records().empty());
        // Removed by hand, because the process ended by the signal.
        fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
    }
}

// Both roads times three signals make six tests, named for example InteractiveTerm or
// UnattendedHup.
INSTANTIATE_TEST_SUITE_P(RoadsAndSignals, InPlaceSignalTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(SIGTERM, SIGINT, SIGHUP)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             const int sig = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param) ? "Interactive"
                                                                        : "Unattended") +
                                    (sig == SIGTERM  ? "Term"
                                     : sig == SIGINT ? "Int"
                                                     : "Hup");
                         });

TEST_F(InPlaceUpdateTest, AfterAKillTheNextRunFinishesTheCopyFromTheKeptArchive) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run the update as a user who cannot write the folder";
    HangGuard guard;
    const std::string journal = autobackup::JournalPath(host.session.ExeDir());
    for (const bool interactive : {true, false}) {
        for (const int write : {1, 5, 12}) {
            SCOPED_TRACE(std::string(interactive ? "interactive" : "unattended") +
                         ", killed at write " + std::to_string(write));
            PrepareArchive();

            // SIGKILL cannot be caught, so the copy stops partway. The new archive is left in the
            // work folder, with one record naming it.
            SignalledRun(interactive, SIGKILL, write);

            // The archive is not the new one; the kept copy is, and a record names it.
            const std::string kept = host.session.TempDir() + "backup.nouvelle.qmz";
            ASSERT_TRUE(fs::exists(kept));
            EXPECT_NE(ReadWholeFile(host.session.ArchiveFile()), ReadWholeFile(kept));
            EXPECT_EQ(Records().size(), 1u);
            fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
            // Nothing new to archive: the run finishes the copy, then updates as ever.
            host.boxes.clear();

            const std::string seen = AsTheUser([&] {
                Run(interactive);
                std::string out;
                for (const EngineRecorder::Box& b : host.boxes)
                    out += "box: " + b.text + "\n";
                return out;
            });

            const std::string name = "backup.qmz";
            // The interactive road reports the finished copy in a box, the unattended one in the
            // journal.
            EXPECT_EQ(seen, interactive ? "box: " + FinishedReplacementMessage(name) + "\n" : "");
            EXPECT_EQ(ReadWholeFile(journal),
                      kJournalStart +
                          (interactive ? "" : FinishedReplacementJournalLine(name) + "\r\n"));
            EXPECT_TRUE(ArchiveIsNew());
            EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
            EXPECT_TRUE(Records().empty());
        }
    }
}

TEST_F(InPlaceUpdateTest, AKeptCopyIsUsedOnlyWholeAndOnlyOverTheFileItWasInterruptedIn) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run the update as a user who cannot write the folder";
    HangGuard guard;
    const std::string journal = autobackup::JournalPath(host.session.ExeDir());
    enum class Then { CutKeptCopy, TextForKeptCopy, OtherArchiveInPlace };
    const struct {
        const char* what;
        int killedAt;
        Then then;
    } cases[] = {
        {"kept copy cut to half", 1, Then::CutKeptCopy},
        {"kept copy replaced by a text file", 1, Then::TextForKeptCopy},
        {"another archive written into the same file", 5, Then::OtherArchiveInPlace},
    };
    // After a kill at the given write, the kept copy is cut in half, swapped for text, or the
    // archive is overwritten in place by another archive of the user's. In none of these cases is
    // the copy used.
    for (const auto& c : cases) {
        for (const bool interactive : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (interactive ? ", interactive" : ", unattended"));
            PrepareArchive();
            SignalledRun(interactive, SIGKILL, c.killedAt);
            const std::string kept = host.session.TempDir() + "backup.nouvelle.qmz";
            ASSERT_TRUE(fs::exists(kept));
            ASSERT_EQ(Records().size(), 1u);
            fs::remove(ArchiveLock::LockFileFor(host.session.ArchiveFile()));
            const std::string archive = host.session.ArchiveFile();
            struct stat before {};
            ASSERT_EQ(::stat(archive.c_str(), &before), 0);
            switch (c.then) {
            case Then::CutKeptCopy:
                fs::resize_file(kept, fs::file_size(kept) / 2);
                break;
            case Then::TextForKeptCopy:
                fs::remove(kept);
                dir.write(fs::path(kept).lexically_relative(dir.path()).string(), "du texte\n");
                ASSERT_EQ(::chown(kept.c_str(), kUser, kUser), 0);
                break;
            case Then::OtherArchiveInPlace: {
                // The user puts another archive in its place: same file, same inode.
                TempFolder other;
                const std::string q = other.write("q.txt", "une autre archive");
                EngineRecorder second;
                second.session.SetTempDir(other.path());
                second.session.SetArchiveFile(other / "q.qmz");
                second.AddFileRow(q);
                UpdateArchive(second, nullptr);
                // Writing through an ofstream with trunc keeps the archive's inode, so the file
                // stays the one the record names.
                std::ofstream(archive, std::ios::binary | std::ios::trunc)
                    << ReadWholeFile(other / "q.qmz");
                break;
            }
            }
            const std::string keptNow = ReadWholeFile(kept);
            const std::string archiveNow = ReadWholeFile(archive);
            host.boxes.clear();

            const bool other = c.then == Then::OtherArchiveInPlace;
            const std::string seen = AsTheUser([&] {
                if (other) {
                    std::vector<std::string> abandoned;
                    // Called directly: the result says whether the copy was finished, and
                    // abandoned lists the kept copies it chose not to use.
                    std::string out =
                        FinishKeptReplacement(archive, &abandoned) ? "finished\n" : "";
                    for (const std::string& k : abandoned)
                        out += "not used: " + k + "\n";
                    return out;
                }
                Run(interactive);
                std::string out;
                for (const EngineRecorder::Box& b : host.boxes)
                    out += "box: " + b.text + "\n";
                return out;
            });

            struct stat after {};
            ASSERT_EQ(::stat(archive.c_str(), &after), 0);
            // Same inode and same bytes: neither the archive nor the kept copy is touched in any
            // case.
            EXPECT_EQ(after.st_ino, before.st_ino);
            // Neither is touched: the archive is as the user left it, and so is the copy.
            EXPECT_EQ(ReadWholeFile(archive), archiveNow);
            EXPECT_EQ(ReadWholeFile(kept), keptNow);
            if (other) {
                // Named once, for the user to decide.
                EXPECT_EQ(seen, "not used: " + kept + "\n");
                EXPECT_TRUE(Records().empty());
            } else {
                const std::string message =
                    "La mise à jour interrompue de l'archive < backup.qmz > n'a pas été achevée : "
                    "la nouvelle archive conservée dans < " +
                    kept + " > est endommagée,\rl'archive n'a pas été modifiée.";
                if (interactive) {
                    EXPECT_EQ(seen, "box: " + message + "\n");
                    EXPECT_EQ(ReadWholeFile(journal), kJournalStart);
                } else {
                    EXPECT_EQ(seen, "");
                    EXPECT_EQ(ReadWholeFile(journal),
                              kJournalStart + MessageJournalLine(message) + "\r\n");
                }
                // Nothing had been written over the archive: its record has no use left.
                EXPECT_TRUE(Records().empty());
            }
            // Removed so that the next round's kill makes a new kept copy under the same name.
            fs::remove(kept);
        }
    }
}

// The user owns the arch folder, so a new file could be made there. But the archive's group is 0,
// which the user is not in, and a new file could not carry it. The update must therefore write in
// place, shown by the unchanged inode, owner, group and mode.
TEST_F(InPlaceUpdateTest, AGroupTheUserIsNotInIsKeptByWritingInPlace) {
    if (!CanRunAsOtherUser())
        GTEST_SKIP() << "needs root to run the update as a user outside the archive's group";
    HangGuard guard;
    // The folder is the user's: only the group forbids a new file in its place.
    ASSERT_EQ(::chown((dir / "arch").c_str(), kUser, kUser), 0);
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        PrepareArchive(0, 0640);
        struct stat before {};
        ASSERT_EQ(::stat(host.session.ArchiveFile().c_str(), &before), 0);

        const std::string seen = AsTheUser([&] {
            Run(interactive);
            return host.boxes.empty() ? std::string() : host.boxes.front().text;
        });

        EXPECT_EQ(seen, "");
        struct stat after {};
        ASSERT_EQ(::stat(host.session.ArchiveFile().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_uid, kUser);
        EXPECT_EQ(after.st_gid, 0u);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_TRUE(ArchiveIsNew());
        EXPECT_EQ(NamesIn(dir / "arch"), std::set<std::string>{"backup.qmz"});
        EXPECT_TRUE(NamesIn(host.session.TempDir()).empty());
        EXPECT_TRUE(Records().empty());
    }
}

TEST_F(UpdateArchiveTest, FilesPlantedUnderTheFormerNamesAreNeitherWrittenThroughNorRemoved) {
    const std::string victim = dir.write("victim", "à ne pas toucher");
    // The names once made of the process id, for this process and the next ones.
    std::set<std::string> planted;
    // Plants symlinks to victim under tempQMZ.<pid>.tmp and backup.qmz.<pid>.new, for this pid and
    // the 49 after it. A run must neither write through them nor remove them, and
    // ExpectNoLeftovers ignores them.
    for (int pid = ::getpid(); pid < ::getpid() + 50; ++pid) {
        for (const std::string& name : {"tempQMZ." + std::to_string(pid) + ".tmp",
                                        "backup.qmz." + std::to_string(pid) + ".new"}) {
            fs::create_symlink(victim, host.session.TempDir() + name);
            planted.insert(name);
        }
    }
    const std::string a = Write("src/a.txt", "un");
    AddRow(a);

    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        host.boxes.clear();
        // The first round creates the archive with "un"; the second changes a. So both a new
        // archive and an update meet the planted links.
        Write("src/a.txt", interactive ? "un" : "un, modifié");
        Run(interactive);

        EXPECT_TRUE(host.boxes.empty());
        EXPECT_EQ(ReadWholeFile(victim), "à ne pas toucher");
        EXPECT_EQ(MemberOf(Members(host.session.ArchiveFile()), a)->data,
                  Gzipped(interactive ? "un" : "un, modifié"));
        // They are not ours to remove either.
        for (const std::string& name : planted)
            EXPECT_EQ(fs::read_symlink(host.session.TempDir() + name), victim) << name;
        ExpectNoLeftovers(planted);
    }
}

} // namespace

TEST_F(UpdateArchiveTest, FilesPackedAheadHoldNoMoreMemoryThanTheBudgetWhateverTheWorkers) {
    if (!kPeaksMeasureTheProgram)
        GTEST_SKIP() << "the sanitizer's own memory hides the program's peak";
    // Files that do not pack, just under the size a member may hold in memory: every one packed
    // ahead holds its whole share until the writer takes it.
    std::vector<std::string> files;
    // 16 files of 15000000 noise bytes. Size is set on each row because the packer reserves each
    // file's share from it.
    for (int i = 0; i < 16; ++i) {
        files.push_back(Write("src/gros" + std::to_string(i) + ".bin",
                              Noise(15000000, static_cast<std::uint32_t>(i + 1))));
        AddRow(files.back());
        // The size the add found, by which the packer reserves the file's share.
        host.listing.Row(i).Size = 15000000;
    }
    // kDefaultBudget in MiB. The peak added during the run must stay below it plus 48 MiB, whether
    // 8 or 64 workers pack ahead.
    const auto budgetMiB = static_cast<std::int64_t>(MemberPacker::kDefaultBudget >> 20);
    for (const int workers : {8, 64}) {
        SCOPED_TRACE(std::to_string(workers) + " workers");
        PackerSeams::Workers(workers);
        // The update runs in a child whose peak memory is measured, and ok carries back the
        // condition returned here. 16 × 15000000 = 240000000 fits in an unsigned 32-bit value.
        const std::optional<PeakOfWork> peak = PeakInChild([&] {
            UpdateArchive(host, nullptr);
            // Random bytes are stored: each member is a little larger than its file.
            return host.boxes.empty() &&
                   fs::file_size(host.session.ArchiveFile()) > 16u * 15000000u;
        });
        ASSERT_TRUE(peak);
        EXPECT_TRUE(peak->ok);
        // The budget, and room for the workers' own buffers and the allocator's pools.
        EXPECT_LT(peak->addedMiB, budgetMiB + 48);
    }
}

// A file at the archive's path that is no archive is left untouched by both roads, and each road
// shows the incompatible-file box once.
TEST_F(UpdateArchiveTest, AFileThatIsNoArchiveIsNeverReplaced) {
    const std::string precious = "not an archive, but somebody's data";
    dir.write("arch/backup.qmz", precious);
    const std::string a = Write("src/a.txt", "nouveau");
    for (const bool interactive : {true, false}) {
        SCOPED_TRACE(interactive ? "interactive" : "unattended");
        host.boxes.clear();
        host.listing.Clear();
        AddRow(a);
        Run(interactive);
        EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), precious);
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "fichier non compatible avec cette version du programme");
        ExpectNoLeftovers();
    }
}

// The same update under every way of packing: one writer alone, or workers ahead of it, with
// the default budget or one so small that members overflow to files and wait for room.
class PackingWaysTest : public UpdateArchiveTest {
protected:
    // budget is in bytes; 64 << 10 is 65536, small enough that larger packed members overflow to
    // files.
    struct Way {
        const char* what;
        int workers;
        std::size_t budget; // 0: the default
    };
    // Four default ways and two tight ones. Results are compared only within one kind of budget,
    // because a tight budget also makes refuse.bin fail.
    static constexpr Way kWays[] = {
        {"the writer alone", 0, 0},
        {"one worker", 1, 0},
        {"three workers", 3, 0},
        {"eight workers", 8, 0},
        {"writer alone, tight budget", 0, 64 << 10},
        {"eight workers, tight budget", 8, 64 << 10},
    };

    // Files of every kind around two rows that cannot be archived: a pipe, and a file whose
    // packed bytes cannot be written when they overflow to a file, as on a full disk.
    void MakeTree() {
        // Files range from empty to 300000 bytes. They include small files of i × 37 bytes (0 to
        // 1443) of one letter each, noise that does not shrink, a long repetitive text, and the
        // file that grows once opened. The pipe's path is listed, but the caller makes the pipe.
        // refuse.bin is 200000 noise bytes, too large to stay within a 64 KiB budget.
        files.push_back(Write("src/vide.txt", ""));
        for (int i = 0; i < 40; ++i)
            files.push_back(Write("src/petit" + std::to_string(i) + ".txt",
                                  std::string(static_cast<std::size_t>(i * 37), 'a' + i % 26)));
        files.push_back(Write("src/bruit.bin", Noise(300000, 3)));
        files.push_back(Write("src/texte.txt", Repeated("ligne de texte qui se répète\n", 20000)));
        grows = Write("src/grandit.txt", "avant");
        files.push_back(grows);
        pipe = dir / "src/tube";
        files.push_back(pipe);
        refused = Write("src/refuse.bin", Noise(200000, 4));
        files.push_back(refused);
        for (int i = 0; i < 10; ++i)
            files.push_back(Write("src/fin" + std::to_string(i) + ".txt", Noise(5000, 10 + i)));
    }

    static std::string Repeated(const std::string& s, int n) {
        std::string r;
        for (int i = 0; i < n; ++i)
            r += s;
        return r;
    }

    // Runs the update from the same archive and listing, and returns the new archive.
    std::string UpdateThe(const Way& way, const std::string& archiveBefore) {
        // Every way starts from the same archive bytes and the listing loaded from them, so the
        // runs differ only in the way of packing.
        std::ofstream(host.session.ArchiveFile(), std::ios::binary | std::ios::trunc)
            << archiveBefore;
        LoadArchive(host, false, nullptr);
        // The pipe has no member: its row comes back after the loaded ones.
        AddRow(pipe);
        // Brings grandit.txt back to "avant" with kWhen, undoing the previous way's growth.
        Write("src/grandit.txt", "avant");
        fs::remove(pipe);
        EXPECT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
        PackerSeams::Workers(way.workers);
        PackerSeams::Budget(way.budget);
        // Grows once open, before its first byte is read: stored with what was read, and the
        // size it has then.
        PackerSeams::OnOpened([this](const std::string& file) {
            if (file != grows)
                return;
            std::ofstream(grows, std::ios::app) << ", puis après l'ouverture";
            const utimbuf times{kWhen, kWhen}; // the same date whenever the test runs
            ::utime(grows.c_str(), &times);
        });
        const std::string run = host.session.TempDir() + platform::RunFolder::kPrefix.data();
        // Only refuse.bin's overflow file in the run folder fails. With the default budget, no
        // such write fails, as the boxes checked later show.
        platform::SetWriteFaultHook([run](const std::string& path, std::int64_t, std::size_t) {
            return path.starts_with(run) && path.ends_with("/packed:refuse.bin") ? ENOSPC : 0;
        });
        host.boxes.clear();
        UpdateArchive(host, nullptr);
        platform::SetWriteFaultHook({});
        PackerSeams::OnOpened({});
        // With a tight budget, the most the packer ever reserved must not exceed that budget.
        if (way.budget != 0) {
            EXPECT_LE(MemberPacker::PeakReservedForTesting(), way.budget);
        }
        ExpectNoLeftovers();
        return ReadWholeFile(host.session.ArchiveFile());
    }

    std::vector<std::string> files;
    std::string grows;
    std::string pipe;
    std::string refused;
};

TEST_F(PackingWaysTest, ArchiveBytesAndBoxesDoNotDependOnTheWayFilesArePacked) {
    MakeTree();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    host.listing.Clear();
    for (const std::string& f : files)
        AddRow(f);
    // The first archive is made by the writer alone. Its refuse.bin member is the earlier member
    // that later runs may keep.
    PackerSeams::Workers(0);
    UpdateArchive(host, nullptr);
    const std::string first = ReadWholeFile(host.session.ArchiveFile());
    const Stored oldRefused = *MemberOf(Members(host.session.ArchiveFile()), refused);
    // Two files change, so each way must repack them and carry the rest.
    Write("src/petit3.txt", "modifié depuis");
    Write("src/bruit.bin", Noise(310000, 5));

    std::optional<std::string> reference;
    std::vector<std::string> referenceBoxes;
    // Ways are compared within one budget kind. The first way of each kind gives the reference
    // bytes and boxes, and every other way must match them exactly.
    for (const bool tight : {false, true}) {
        for (const Way& way : kWays) {
            if ((way.budget != 0) != tight)
                continue;
            SCOPED_TRACE(way.what);
            const std::string written = UpdateThe(way, first);
            const std::vector<Stored> members = Members(host.session.ArchiveFile());
            ASSERT_EQ(members.size(), files.size() - 1) << "every row but the pipe's";
            EXPECT_EQ(MemberOf(members, grows)->entry.Size(),
                      static_cast<std::int32_t>(fs::file_size(grows)));
            EXPECT_EQ(MemberOf(members, grows)->data, Gzipped("avant, puis après l'ouverture"));
            const Stored* kept = MemberOf(members, refused);
            ASSERT_NE(kept, nullptr);
            if (tight) {
                // Its packed bytes overflowed and could not be written: the earlier member stays.
                EXPECT_EQ(kept->raw.substr(kArchiveEntrySize),
                          oldRefused.raw.substr(kArchiveEntrySize));
            }
            const std::vector<std::string> boxes = host.BoxTexts();
            if (!reference) {
                reference = written;
                referenceBoxes = boxes;
            } else {
                EXPECT_EQ(written, *reference) << "the archive's bytes differ";
                EXPECT_EQ(boxes, referenceBoxes);
            }
        }
        // UpdateThe appends the pipe's row after the loaded rows, so refuse.bin's box comes before
        // the pipe's.
        if (!tight) {
            // The boxes of the rows that cannot be archived come in row order.
            EXPECT_EQ(referenceBoxes,
                      std::vector<std::string>{"Impossible d'archiver le fichier < tube >\rce "
                                               "fichier est probablement utilisé par Windows"});
        } else {
            EXPECT_EQ(referenceBoxes,
                      (std::vector<std::string>{
                          "Impossible d'archiver le fichier < refuse.bin >\rce fichier est "
                          "probablement utilisé par Windows",
                          "Impossible d'archiver le fichier < tube >\rce fichier est probablement "
                          "utilisé par Windows"}));
        }
        // Reset so that the tight ways are compared among themselves, since their refuse.bin
        // member differs from the default ways'.
        reference.reset();
    }
}

TEST_F(PackingWaysTest, StopWithWorkersAheadEndsBetweenMembersAndDropsWhatWasPackedAhead) {
    MakeTree();
    fs::remove(refused);
    files.erase(std::find(files.begin(), files.end(), refused));
    files.erase(std::find(files.begin(), files.end(), pipe));
    // refuse.bin and the pipe are left out, so no box is expected, and 54 files remain. With eight
    // workers packing ahead, a stop at row n must leave an existing archive unchanged, or a new
    // archive with exactly the first n − 1 rows. Odd stop rows use the 64 KiB budget, even ones
    // the default.
    for (const bool existing : {true, false}) {
        for (const int stopAt : {1, 2, 7, 45}) {
            SCOPED_TRACE(std::string(existing ? "existing archive" : "new archive") +
                         ", stop at row " + std::to_string(stopAt));
            host.listing.Clear();
            fs::remove(host.session.ArchiveFile());
            for (const std::string& f : files)
                AddRow(f);
            if (existing) {
                PackerSeams::Workers(0);
                UpdateArchive(host, nullptr);
            }
            const std::string before = existing ? ReadWholeFile(host.session.ArchiveFile()) : "";
            Write("src/petit3.txt", "modifié depuis");
            PackerSeams::Workers(8);
            PackerSeams::Budget(stopAt % 2 ? 64 << 10 : 0);
            PressStopAtRow(stopAt);
            host.boxes.clear();

            UpdateArchive(host, nullptr);

            // Cleared so the stop cannot fire again in the next round's runs.
            host.onProcessMessages = nullptr;
            EXPECT_TRUE(host.boxes.empty()) << host.boxes.front().text;
            if (existing) {
                EXPECT_EQ(ReadWholeFile(host.session.ArchiveFile()), before);
            } else if (stopAt == 1) {
                // A stop at the first row leaves either no archive or one without members.
                EXPECT_FALSE(fs::exists(host.session.ArchiveFile()) &&
                             !Members(host.session.ArchiveFile()).empty());
            } else {
                // The rows done before the stop, whole, and nothing of those packed ahead.
                const std::vector<std::string> done(files.begin(), files.begin() + stopAt - 1);
                // With stopAt 7, done is vide.txt and petit0 to petit4.
                EXPECT_EQ(FullPaths(Members(host.session.ArchiveFile())), done);
            }
            ExpectNoLeftovers();
        }
    }
}

// The unattended run's road: each file is handed to a packer while the rows are still being
// added, and the pass takes over what still stands as it was packed. Whatever the workers and
// whatever changed in between (a file rewritten, grown, replaced, removed, or read-only), the
// archive is the one the writer alone makes of the files as they are at the pass.
TEST_F(PackingWaysTest, FilesPackedWhileTheRowsAreAddedGiveTheArchiveOfThePass) {
    // 60 texts of 10 + 7i lines each, then noise, a read-only file and the last file. f3, f5, f7
    // and f9 are the files change() touches, and reset() gives them back their line counts of 31,
    // 45, 59 and 73.
    std::vector<std::string> paths;
    for (int i = 0; i < 60; ++i)
        paths.push_back(Write("src/f" + std::to_string(i) + ".txt",
                              Repeated("ligne " + std::to_string(i) + "\n", 10 + i * 7)));
    paths.push_back(Write("src/bruit.bin", Noise(300000, 3)));
    const std::string readOnly = Write("src/lecture.txt", "lecture seule");
    paths.push_back(readOnly);
    // The last one hinted: with one worker, all before it are packed once it is opened.
    const std::string last = Write("src/dernier.txt", "le dernier");
    paths.push_back(last);
    const std::string rewritten = paths[3], grown = paths[5], removed = paths[7],
                      replaced = paths[9];
    // Leaves lecture.txt at 0444 and the four touched files as first written, dated kWhen.
    auto reset = [&] {
        fs::permissions(readOnly, fs::perms::owner_write, fs::perm_options::add);
        Write("src/f3.txt", Repeated("ligne 3\n", 31));
        Write("src/f5.txt", Repeated("ligne 5\n", 45));
        Write("src/f7.txt", Repeated("ligne 7\n", 59));
        Write("src/f9.txt", Repeated("ligne 9\n", 73));
        ::chmod(readOnly.c_str(), 0444);
    };
    // f3 keeps its size but changes case and date, and f5 grows with a fixed later date. f7 goes
    // away, and f9 is replaced by renaming over it a file of identical size and kWhen date, so
    // only its content differs.
    auto change = [&] {
        Write("src/f3.txt", Repeated("LIGNE 3\n", 31), kWhen + 60);
        std::ofstream(grown, std::ios::app) << "une ligne de plus\n";
        const utimbuf later{kWhen + 120, kWhen + 120}; // the same date in every run
        ::utime(grown.c_str(), &later);
        fs::remove(removed);
        // Another file under the name, with the same size and date.
        const std::string other = Write("src/autre.txt", Repeated("LIGNE 9\n", 73));
        fs::rename(other, replaced);
    };
    auto update = [&](int workers, bool hinted, bool changed) {
        // Each update starts from an archive holding only a header with an empty comment, so every
        // member is written anew.
        std::ofstream(host.session.ArchiveFile(), std::ios::binary | std::ios::trunc)
            << std::string(reinterpret_cast<const char*>(MakeArchiveHeader("").Bytes.data()),
                           kArchiveHeaderSize);
        host.listing.Clear();
        for (const std::string& p : paths)
            AddRow(p);
        reset();
        PackerSeams::Workers(workers);
        std::unique_ptr<MemberPacker> ahead;
        // Outlive the run, which may still open the last file.
        std::mutex mutex;
        std::condition_variable seen;
        bool lastOpened = false;
        if (hinted) {
            PackerSeams::OnOpened([&](const std::string& file) {
                if (file != last)
                    return;
                const std::lock_guard lock(mutex);
                lastOpened = true;
                seen.notify_all();
            });
            // Every path is hinted with its index and size, as an add would do, and the packer is
            // then handed to the unattended run.
            ahead = std::make_unique<MemberPacker>(PackSettings::Of(host.gzip));
            for (int i = 0; i < static_cast<int>(paths.size()); ++i)
                EXPECT_TRUE(
                    ahead->Hint(i, paths[i], static_cast<std::int64_t>(fs::file_size(paths[i]))));
            if (changed) {
                // With changes, waiting for the last file's open bounds how early the changes
                // come: with one worker, every earlier file is packed by then, so the change lands
                // after packing.
                std::unique_lock lock(mutex);
                EXPECT_TRUE(
                    seen.wait_for(lock, std::chrono::minutes(2), [&] { return lastOpened; }));
            }
        }
        if (changed)
            change();
        // Updated is expected whatever was packed ahead; the move hands the packer to the run.
        EXPECT_EQ(AutoUpdateArchive(host, std::move(ahead)), AutoUpdateResult::Updated);
        PackerSeams::OnOpened({});
        EXPECT_TRUE(host.boxes.empty());
        struct stat st {};
        EXPECT_EQ(::stat(readOnly.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0444u) << "the read-only file is left read-only";
        ExpectNoLeftovers();
        return ReadWholeFile(host.session.ArchiveFile());
    };

    // The writer alone, with no hints, gives the reference bytes.
    const std::string reference = update(0, false, false);
    EXPECT_EQ(Members(host.session.ArchiveFile()).size(), paths.size());
    for (const int workers : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(workers) + " worker(s)");
        // EXPECT_TRUE on == rather than EXPECT_EQ keeps a failure from printing both archives in
        // full.
        EXPECT_TRUE(update(workers, true, false) == reference) << "the archive's bytes differ";
    }
    // The writer alone after the changes gives the second reference: one member fewer, f3 and f9
    // with their new content, and f5 with its new size.
    const std::string afterChanges = update(0, false, true);
    const std::vector<Stored> members = Members(host.session.ArchiveFile());
    ASSERT_EQ(members.size(), paths.size() - 1) << "every file but the one removed";
    EXPECT_EQ(MemberOf(members, rewritten)->data, Gzipped(Repeated("LIGNE 3\n", 31)));
    EXPECT_EQ(MemberOf(members, replaced)->data, Gzipped(Repeated("LIGNE 9\n", 73)));
    EXPECT_EQ(MemberOf(members, grown)->entry.Size(),
              static_cast<std::int32_t>(fs::file_size(grown)));
    // One hinted worker with changes made after packing must still give the bytes of the writer
    // alone, so stale packed copies must not reach the archive.
    EXPECT_TRUE(update(1, true, true) == afterChanges) << "a change after the add was missed";
}
