#include "engine/ArchiveSession.h"
#include "common/FakeHost.h"
#include "common/TempDir.h"
#include "engine/UtilArchive.h"
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

const char* const kChanged =
    "L'archive < backup.qmz > a été modifiée par un autre programme,\rsa liste va être rechargée.";

std::vector<std::string> Listed(const TArchiveListing& listing, bool selectedOnly = false) {
    std::vector<std::string> paths;
    for (int i = 0; i < listing.Count(); ++i)
        if (!selectedOnly || listing.Row(i).Selected())
            paths.push_back(TArchiveListing::FullPath(listing.Row(i)));
    return paths;
}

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
    ArchiveSessionTest() {
        for (FakeHost* h : {&mine, &other}) {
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
        mine.session.NoteRemovedRow(mine.listing.Row(rowA));
        mine.listing.Delete(rowA);
        mine.AddFileRow(c);
        mine.listing.Row(RowOf(mine.listing, b)).SetSelected(true);
        mine.session.SetCommentText("à moi");
        mine.session.SetListChanged(true);

        other.AddFileRow(d);
        UpdateArchive(other, nullptr);
        ASSERT_TRUE(other.boxes.empty()) << other.boxes.front().text;
        mine.boxes.clear();
        mine.waitLabels.clear();
    }

    TempFolder dir;
    FakeHost mine;
    FakeHost other;
    std::string a, b, c, d;
};

} // namespace

TEST_F(ArchiveSessionTest, AReloadKeepsWhatTheUserDidSinceTheLoad) {
    for (const bool unattended : {false, true}) {
        SCOPED_TRACE(unattended ? "unattended" : "attended");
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
        mine.session.CheckListedArchive(mine, mine);
        EXPECT_TRUE(mine.boxes.empty());
        EXPECT_EQ(Listed(mine.listing), (std::vector<std::string>{b, d, c}));
    }
}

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
        mine.session.SetFollowsArchiveFile(true);
    }
}
