/*
 * Checks how an archive session reacts when another program rewrites the archive file it lists.
 * Two recorders share one archive and one work folder: other writes the archive, while mine loads
 * it, follows the file and holds user edits. CheckListedArchive must reload only when the followed
 * archive changed, keeping the removals, additions, selection, comment and changed flag made since
 * the load. An update that finds the replaced archive damaged, or not an archive, must leave its
 * bytes untouched and report it: by message box when attended, by journal line or error when
 * unattended.
 */
#include "engine/ArchiveSession.h"
#include "autobackup/Journal.h"
#include "common/EngineRecorder.h"
#include "common/TempDir.h"
#include "engine/ArchiveFormat.h"
#include "engine/UpdateJournal.h"
#include "engine/UtilArchive.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The message box text shown to an attended user when the followed archive changed on disk; \r
// breaks its line.
const char* const kChanged =
    "L'archive < backup.qmz > a été modifiée par un autre programme,\rsa liste va être rechargée.";

// Full paths of the listed rows in order, or of the selected rows only.
std::vector<std::string> Listed(const TArchiveListing& listing, bool selectedOnly = false) {
    std::vector<std::string> paths;
    for (int i = 0; i < listing.Count(); ++i)
        if (!selectedOnly || listing.Row(i).Selected())
            paths.push_back(TArchiveListing::FullPath(listing.Row(i)));
    return paths;
}

// Index of the row whose full path equals full, or -1 if there is none.
int RowOf(const TArchiveListing& listing, const std::string& full) {
    for (int i = 0; i < listing.Count(); ++i)
        if (TArchiveListing::FullPath(listing.Row(i)) == full)
            return i;
    return -1;
}

// A session that follows its archive, as the window's does, and another program's that
// rewrites the same archive meanwhile.
class ArchiveSessionTest : public ::testing::Test {
protected:
    // Both sessions use the same archive and work folder. Only mine follows the archive file, so
    // only mine can notice the other's rewrites. The four source files a to d are written once, in
    // the constructor.
    ArchiveSessionTest() {
        for (EngineRecorder* h : {&mine, &other}) {
            h->session.SetTempDir(dir / "work/");
            h->session.SetArchiveFile(dir / "backup.qmz");
            h->sortColumn = 2;
        }
        fs::create_directories(dir / "work");
        mine.session.SetFollowsArchiveFile(true);
        a = dir.write("src/a.txt", "un");
        b = dir.write("src/b.txt", "deux");
        c = dir.write("src/c.txt", "trois");
        d = dir.write("src/d.txt", "quatre");
    }

    // The other program archives a and b; this session lists them; the user removes a, adds c,
    // selects b and types a comment; the other program then archives d as well.
    void ChangeBothSides() {
        other.AddFileRow(a);
        other.AddFileRow(b);
        UpdateArchive(other, nullptr);
        LoadArchive(mine, false, nullptr);
        ASSERT_EQ(Listed(mine.listing), (std::vector<std::string>{a, b}));

        const int rowA = RowOf(mine.listing, a);
        // The removal is noted before the row is deleted, so a later reload leaves a out instead
        // of bringing it back from the archive.
        mine.session.NoteRemovedRow(mine.listing.Row(rowA));
        mine.listing.Delete(rowA);
        mine.AddFileRow(c);
        mine.listing.Row(RowOf(mine.listing, b)).SetSelected(true);
        mine.session.SetCommentText("à moi");
        // Setting the changed flag lets the tests check that a reload keeps it.
        mine.session.SetListChanged(true);

        other.AddFileRow(d);
        UpdateArchive(other, nullptr);
        // other's update must raise no message box; if one appears, its first text is printed.
        ASSERT_TRUE(other.boxes.empty()) << other.boxes.front().text;
        // Messages from the load and setup are dropped, so the tests see only what the check or
        // update produces.
        mine.boxes.clear();
        mine.waitLabels.clear();
    }

    TempFolder dir;
    EngineRecorder mine;
    EngineRecorder other;
    std::string a, b, c, d;
};

} // namespace

// Runs attended and unattended. Both must reload and keep the user's edits, but only the attended
// run shows kChanged, and the wait labels must be empty exactly when unattended.
TEST_F(ArchiveSessionTest, AReloadKeepsWhatTheUserDidSinceTheLoad) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
        // The fixture persists across loop iterations, so the archive and both listings are reset
        // before each run.
        fs::remove(dir / "backup.qmz");
        mine.listing.Clear();
        other.listing.Clear();
        mine.session.SetUnattended(unattended);
        ChangeBothSides();

        mine.session.CheckListedArchive(mine, mine);

        EXPECT_EQ(mine.BoxTexts(),
                  unattended ? std::vector<std::string>{} : std::vector<std::string>{kChanged});
        // The member a stays out, the other program's d comes in, the file c stays added.
        EXPECT_EQ(Listed(mine.listing), (std::vector<std::string>{b, d, c}));
        EXPECT_EQ(Listed(mine.listing, true), std::vector<std::string>{b});
        EXPECT_EQ(mine.session.CommentText(), "à moi");
        EXPECT_TRUE(mine.session.ListChanged());
        EXPECT_EQ(mine.waitLabels.empty(), unattended);

        // Read once: nothing more to reload.
        mine.boxes.clear();
        // A second check finds the archive as last read and must change nothing.
        mine.session.CheckListedArchive(mine, mine);
        EXPECT_TRUE(mine.boxes.empty());
        EXPECT_EQ(Listed(mine.listing), (std::vector<std::string>{b, d, c}));
    }
}

// When mine does not follow its archive, or the archive file was removed, the check must reload
// nothing and show nothing, leaving b and c listed and the comment kept.
TEST_F(ArchiveSessionTest, NothingIsReloadedUnlessTheFollowedArchiveChanged) {
    const struct {
        const char* what;
        bool follows;
        bool removed;
    } cases[] = {
        {"a session that does not follow its archive", false, false},
        {"an archive that is gone", true, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        fs::remove(dir / "backup.qmz");
        mine.listing.Clear();
        other.listing.Clear();
        ChangeBothSides();
        mine.session.SetFollowsArchiveFile(t.follows);
        if (t.removed)
            fs::remove(dir / "backup.qmz");

        mine.session.CheckListedArchive(mine, mine);

        EXPECT_TRUE(mine.boxes.empty());
        EXPECT_EQ(Listed(mine.listing), (std::vector<std::string>{b, c}));
        EXPECT_EQ(mine.session.CommentText(), "à moi");
        // Following is restored for the next case because the fixture is shared across iterations.
        mine.session.SetFollowsArchiveFile(true);
    }
}

namespace {

// The archive's bytes with the record of the member named damaged: its data claims to run
// past the end of the file, so a walk stops there and the members behind it are not listed.
std::string WithDamagedRecord(const std::string& bytes, const std::string& fullPath) {
    std::string out = bytes;
    // Records start after the archive header. Each is a fixed-size entry followed by its packed
    // data, so the next record's position is computed from the packed size before any change.
    std::size_t pos = kArchiveHeaderSize;
    while (pos + kArchiveEntrySize <= out.size()) {
        TArchiveEntry e;
        std::copy_n(out.data() + pos, kArchiveEntrySize, reinterpret_cast<char*>(e.Bytes.data()));
        const std::size_t next = pos + kArchiveEntrySize + static_cast<std::size_t>(e.PackedSize());
        if (e.FullPath() == fullPath) {
            // Only the named record's packed size changes; the header and every other byte stay as
            // they were.
            e.SetPackedSize(0x7fff0000);
            std::copy_n(reinterpret_cast<const char*>(e.Bytes.data()), kArchiveEntrySize,
                        out.data() + pos);
            return out;
        }
        pos = next;
    }
    // If no record matches, the test fails and the bytes are returned unchanged.
    ADD_FAILURE() << fullPath << " not in the archive";
    return out;
}

} // namespace

// In each case, after mine has loaded the archive, it is replaced by a damaged copy or a text
// file. d and e are moved away, so their only copy is in the archive. Every case must leave the
// archive byte for byte as replaced, and d must come back with its saved content.
TEST_F(ArchiveSessionTest, AReloadThatFindsDamageLeavesTheArchiveAsItIsForEveryUpdate) {
    const std::string e = dir.write("src/e.txt", "cinq");
    const std::string journal = autobackup::JournalPath(dir / "exe/");
    const std::string journalStart = "- Exécution le lundi\r\n";
    const std::string damagedMessage = "L'archive est endommagée à la position ";
    const struct {
        const char* what;
        bool unattended;
        bool journal;
        bool notArchive; // else: c's record damaged
    } cases[] = {
        {"window", false, false, false},
        {"window, a text file in its place", false, false, true},
        {"unattended, journal", true, true, false},
        {"unattended, no journal", true, false, false},
        {"unattended, a text file in its place", true, true, true},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.what);
        fs::remove(dir / "backup.qmz");
        fs::remove_all(dir / "exe");
        mine.listing.Clear();
        other.listing.Clear();
        mine.session.SetExeDir(dir / "exe/");
        mine.session.SetUnattended(t.unattended);
        // The journal exists only in the journal cases; the damage line must follow its opening
        // line.
        if (t.journal)
            dir.write("exe/Script/Journal_Orlimet.txt", journalStart);
        // b c d e archived and listed; d and e then exist only in the archive.
        for (const std::string& f : {b, c, d, e})
            other.AddFileRow(f);
        UpdateArchive(other, nullptr);
        LoadArchive(mine, false, nullptr);
        ASSERT_EQ(mine.listing.Count(), 4);
        const std::string saved = ReadWholeFile(dir / "backup.qmz");
        const std::string dSaved = ReadWholeFile(d);
        fs::rename(d, dir / "d.kept");
        fs::rename(e, dir / "e.kept");
        // Another program renames over the archive a copy of it with c's record damaged.
        const std::string damaged =
            t.notArchive ? std::string("pas une archive\n") : WithDamagedRecord(saved, c);
        dir.write("copy.qmz", damaged);
        // Renaming over the archive replaces it in one step, as another program saving a copy
        // would.
        fs::rename(dir / "copy.qmz", dir / "backup.qmz");
        mine.boxes.clear();

        std::string error;
        // result starts as Updated, so only AutoUpdateArchive can make it NotUpdated; a
        // platform::Error is kept as text.
        AutoUpdateResult result = AutoUpdateResult::Updated;
        try {
            if (t.unattended)
                result = AutoUpdateArchive(mine);
            else
                UpdateArchive(mine, nullptr);
        } catch (const platform::Error& x) {
            error = x.what();
        }

        // Nothing lost: the archive is as the other program left it.
        EXPECT_EQ(ReadWholeFile(dir / "backup.qmz"), damaged);
        const std::vector<std::string> boxes = mine.BoxTexts();
        // Attended runs show kChanged first, then the incompatible or damaged message. Unattended
        // runs show no change notice, so a text file gives one box and a damaged record none.
        if (t.notArchive) {
            ASSERT_EQ(boxes.size(), t.unattended ? 1u : 2u);
            EXPECT_EQ(boxes.back(), std::string(kMsgIncompatibleArchive));
        } else if (t.unattended) {
            EXPECT_TRUE(boxes.empty());
        } else {
            ASSERT_EQ(boxes.size(), 2u);
            EXPECT_TRUE(boxes[1].starts_with(damagedMessage)) << boxes[1];
        }
        if (!t.unattended) {
            EXPECT_EQ(boxes.front(), kChanged);
        }
        // Unattended with a journal, the damage is written as one journal line ending in \r\n and
        // the result is NotUpdated. Without a journal, it surfaces as an error naming the archive.
        // Attended updates report through boxes and throw nothing.
        if (t.unattended) {
            if (t.journal) {
                EXPECT_EQ(result, AutoUpdateResult::NotUpdated);
                EXPECT_EQ(ReadWholeFile(journal),
                          journalStart + DamagedArchiveJournalLine + "\r\n");
            } else {
                EXPECT_EQ(error, DamagedArchiveMessage("backup.qmz"));
            }
        } else {
            EXPECT_EQ(error, "");
        }
        // d and e are moved back, and d must still hold its saved content.
        fs::rename(dir / "d.kept", d);
        fs::rename(dir / "e.kept", e);
        EXPECT_EQ(ReadWholeFile(d), dSaved);
    }
    // Reset because the fixture's session keeps the unattended flag.
    mine.session.SetUnattended(false);
}
