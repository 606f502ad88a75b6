/*
 * Drives the archive search dialog against a recorded host listing. Each test fills the listing
 * with folder and name rows, sets the search text, clicks the dialog's controls, and then checks
 * several results: which rows end up selected, where StartIndex stands, which rows the scroll
 * handler received, and how many end-of-search boxes appeared. The dialog is built over the host's
 * listing with a selection callback that forwards to the host's click handler, so the host's click
 * count shows each time the dialog reports a selection change. A last test, without the fixture,
 * checks ScrollListingToRow on a real tree view in both scroll modes.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/searcharch.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QTreeView>

#include <utility>
#include <vector>

namespace {

// Text of the box shown when a walk runs past the last hit; EndMessages holds every recorded box
// to it.
const char* const kEnd = "Vandrel a terminé la recherche";

} // namespace

class SearchTest : public DialogTest {
protected:
    // An archive file is set so the session counts as open. The scroll handler appends each row
    // the dialog asks to bring into view, in call order, so tests can compare whole hit sequences.
    void SetUp() override {
        DialogTest::SetUp();
        searchHost.session.SetArchiveFile("/tmp/a.qmz");
        form.SetScrollHandler([this](int row) { scrolled.push_back(row); });
    }

    // Appends one row per pair in the given order, so a row's index in the tests is its position
    // in this list.
    void Rows(const std::vector<std::pair<std::string, std::string>>& rows) {
        for (const auto& [folder, name] : rows) {
            TListingRow& row = searchHost.listing.Add();
            row.Caption = name;
            row.Folder = folder;
        }
    }

    // Indices of the selected rows in ascending order, read from the host listing rather than from
    // the dialog.
    std::vector<int> Selected() const {
        std::vector<int> rows;
        for (int i = 0; i < searchHost.listing.Count(); ++i)
            if (searchHost.listing.Row(i).Selected())
                rows.push_back(i);
        return rows;
    }

    // Goes through setText, so the edit's change handling runs just as it does for typing.
    void Search(const QString& text) { form.EditSearch->setText(text); }

    // Counts every recorded box and checks each one's text, type and single OK button, so any
    // other box in the log fails the test instead of being counted. The log is not cleared between
    // calls, so the count is cumulative within a test.
    int EndMessages() const {
        int n = 0;
        for (const auto& b : messages.Boxes()) {
            EXPECT_EQ(b.text, kEnd);
            EXPECT_EQ(b.type, platform::MsgType::Custom);
            EXPECT_EQ(b.buttons, unsigned(platform::mbOK));
            ++n;
        }
        return n;
    }

    // The host's summary, as the main window gives it to the search.
    std::function<void(void*)> SelectionChanged() {
        // The dialog member below is built with this callback and the host's listing; members
        // initialise in declaration order, which is why searchHost is declared before form.
        return [this](void* sender) { searchHost.ListViewFileClick(sender); };
    }

    EngineRecorder searchHost;
    TFormSearchFile form{searchHost.listing, SelectionChanged()};
    std::vector<int> scrolled;
};

// "a.txt" is contained in row 0 and, with case folded, in row 2 "/docs/A.TXT". Rows 1 and 3 do not
// contain it.
TEST_F(SearchTest, EachClickSelectsTheNextHitThenEndsAndStartsAgain) {
    Rows({{"/data/", "a.txt"}, {"/data/", "b.doc"}, {"/docs/", "A.TXT"}, {"/docs/", "c.txt"}});
    Search("a.txt");

    // Each click selects only the next hit and sets StartIndex one past it: hit 0 gives 1, and hit
    // 2 gives 3.
    form.ButtonSearch->click();
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    EXPECT_EQ(form.StartIndex, 1);
    form.ButtonSearch->click();
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
    EXPECT_EQ(form.StartIndex, 3);
    EXPECT_EQ(EndMessages(), 0);

    // Past the last hit: the end message, and the walk starts over at the first row.
    form.ButtonSearch->click();
    // From StartIndex 3, row 3 is no hit, so the walk ends. One end box appears and StartIndex
    // goes back to 0.
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(form.StartIndex, 0);
    form.ButtonSearch->click();
    EXPECT_EQ(form.StartIndex, 1);
    // The end click scrolls nowhere, so the recorded rows are hit 0, hit 2, and then hit 0 again
    // from the fourth click.
    EXPECT_EQ(scrolled, (std::vector<int>{0, 2, 0}));
    // The search never deselects.
    EXPECT_EQ(Selected(), (std::vector<int>{0, 2}));
}

// ".txt" is contained in rows 0, 1 and 3. Row 2 ends in ".doc".
TEST_F(SearchTest, SearchAllSelectsEveryHitFromTheStartInOneClick) {
    Rows({{"/x/", "un.txt"}, {"/x/", "deux.txt"}, {"/y/", "trois.doc"}, {"/y/", "quatre.txt"}});
    Search(".txt");
    form.ButtonSearch->click(); // row 0 alone
    // Clicking the all box resets StartIndex to 0. The test then moves it to 1 by hand before
    // searching.
    form.CheckAllSearch->click();
    EXPECT_EQ(form.StartIndex, 0);
    form.StartIndex = 1;

    form.ButtonSearch->click();
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 3}));
    // The first click scrolled to row 0. The all-search then scrolls to each hit from row 1
    // onward, giving 0, 1, 3. Row 0 stays selected from the first click.
    EXPECT_EQ(scrolled, (std::vector<int>{0, 1, 3}));
    // One past the last hit, row 3.
    EXPECT_EQ(form.StartIndex, 4);
    EXPECT_EQ(EndMessages(), 0);

    // The last hit was the last row: this click ends the search rather than going round.
    form.ButtonSearch->click();
    EXPECT_EQ(EndMessages(), 1);
    EXPECT_EQ(form.StartIndex, 0);
}

TEST_F(SearchTest, HitRules) {
    // Each case calls IsHit on a full folder-plus-name path. When exact is false, containment is
    // tested; when it is true, equality of the whole path is tested.
    const struct {
        const char* path;
        const char* text;
        bool exact;
        bool hit;
    } cases[] = {
        // Containment folds the letters A to Z only.
        {"/c/dossier/lettre.odt", "DOSSIER", false, true},
        {"/c/dossier/lettre.odt", "sier/LET", false, true},
        {"/c/\xc3\x89t\xc3\xa9/x", "\xc3\xa9t\xc3\xa9", false, false},
        {"/c/\xc3\x89t\xc3\xa9/x", "\xc3\x89T\xc3\xa9", false, true},
        {"/c/dossier/lettre.odt", "lettres", false, false},
        // Exact: the whole path, case ignored by the locale, blanks as typed.
        {"/c/dossier/lettre.odt", "/C/DOSSIER/Lettre.ODT", true, true},
        {"/c/\xc3\x89t\xc3\xa9/x", "/C/\xc3\xa9T\xc3\x89/X", true, true},
        {"/c/dossier/lettre.odt", "lettre.odt", true, false},
        {"/c/dossier/lettre.odt", "/c/dossier/lettre.odt ", true, false},
        {"/c/dossier/lettre.odt", "dossier", true, false},
    };
    for (const auto& c : cases) {
        // Names the failing pair, since the loop otherwise reports only the line.
        SCOPED_TRACE(std::string(c.path) + " | " + c.text);
        EXPECT_EQ(
            TFormSearchFile::IsHit(QString::fromUtf8(c.path), QString::fromUtf8(c.text), c.exact),
            c.hit);
    }
}

TEST_F(SearchTest, ExactSearchThroughTheDialogAndWindowsBytes) {
    // A folder written by a Windows machine in its code page reads as "café".
    Rows({{"/home/caf\xe9/", "note.txt"}, {"/home/u/", "note.txt"}});
    // Turns on whole-path matching, so the typed path must equal row 0's folder and name together.
    form.CheckOccurence->click();
    Search(QStringLiteral("/HOME/CAFÉ/NOTE.TXT"));
    form.ButtonSearch->click();
    EXPECT_EQ(Selected(), (std::vector<int>{0}));

    // With exact still on, a bare name equals no row's full path. The click therefore ends at once
    // with the end box and selects nothing new.
    Search(QStringLiteral("note.txt"));
    form.ButtonSearch->click();
    EXPECT_EQ(EndMessages(), 1);
}

TEST_F(SearchTest, TypingClickingABoxOrShowingRestartsAtTheFirstRow) {
    Rows({{"/a/", "x"}, {"/a/", "y"}});
    // Each action must reset StartIndex to 0 on its own. The "showing" entry needs only a show;
    // hide undoes it so the next iteration starts from a hidden dialog.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"typing", [this] { form.EditSearch->insert("z"); }},
        {"all box", [this] { form.CheckAllSearch->click(); }},
        {"exact box", [this] { form.CheckOccurence->click(); }},
        {"showing",
         [this] {
             form.show();
             form.hide();
         }},
    };
    for (const auto& [name, act] : actions) {
        SCOPED_TRACE(name);
        // A value of 2 is past both rows, so only a reset can bring it back to 0.
        form.StartIndex = 2;
        act();
        EXPECT_EQ(form.StartIndex, 0);
    }
}

TEST_F(SearchTest, NothingHappensForBlankTextOrAnEmptyListing) {
    // An empty string and a string of spaces and a tab both count as no text. Even a row whose
    // name is those same blanks is not selected, and StartIndex is left at 1.
    for (const QString& text : {QString(), QStringLiteral("  \t ")}) {
        Rows({{"/a/", "  \t "}});
        Search(text);
        form.StartIndex = 1;
        form.ButtonSearch->click();
        EXPECT_TRUE(Selected().empty());
        EXPECT_EQ(form.StartIndex, 1);
        // Empties the listing so the next text starts again from a single row, and so the last
        // search below runs on an empty listing.
        searchHost.listing.Clear();
    }
    Search("a");
    form.ButtonSearch->click();
    // On an empty listing, even a real search shows no end box.
    EXPECT_TRUE(messages.Boxes().empty());
}

TEST_F(SearchTest, AShrunkListingRestartsAtTheFirstRow) {
    Rows({{"/a/", "x1"}, {"/a/", "x2"}, {"/a/", "x3"}});
    Search("x");
    // After Delete(2) only two rows remain, so StartIndex 3 is past the end. The click restarts at
    // row 0, selects it and leaves StartIndex at 1.
    form.StartIndex = 3;
    searchHost.listing.Delete(2);
    form.ButtonSearch->click();
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    EXPECT_EQ(form.StartIndex, 1);
}

TEST_F(SearchTest, SelectNoneHelpAndCloseReachTheWindow) {
    Rows({{"/a/", "x1"}, {"/a/", "x2"}});
    searchHost.listing.SelectAll();
    form.StartIndex = 2;
    // Deselects every row, reports one selection change to the host, and resets StartIndex.
    form.ButtonSelectNone->click();
    EXPECT_TRUE(Selected().empty());
    EXPECT_EQ(searchHost.clicks, 1);
    EXPECT_EQ(form.StartIndex, 0);

    std::vector<std::string> pages;
    form.SetHelpHandler([&](const std::string& page) { pages.push_back(page); });
    form.ButtonHelp->click();
    // The help handler receives the page name as given, with its extension.
    EXPECT_EQ(pages, std::vector<std::string>{"search.htm"});

    // Closing shows the selection the search has made, however the dialog is closed.
    form.show();
    // The close button and a plain close() each notify the host once, so the count goes from 1 to
    // 2 and then to 3.
    form.ButtonClose->click();
    EXPECT_EQ(searchHost.clicks, 2);
    form.show();
    form.close();
    EXPECT_EQ(searchHost.clicks, 3);
}

TEST_F(SearchTest, CommandShowsTheDialogOnlyWithAnArchive) {
    Rows({{"/a/", "x1"}});
    // With no archive file the command returns before showing the dialog, so no close reaches the
    // host.
    searchHost.session.SetArchiveFile("");
    SearchFile_ArchExecute(searchHost.listing, searchHost, SelectionChanged(), {}, {});
    EXPECT_EQ(searchHost.clicks, 0);

    searchHost.session.SetArchiveFile("/tmp/a.qmz");
    QString caption;
    // Runs inside the modal loop of the next dialog shown. It searches "x1", which selects row 0,
    // and closes, which notifies the host once.
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        auto* dialog = qobject_cast<TFormSearchFile*>(modal);
        ASSERT_NE(dialog, nullptr);
        caption = dialog->windowTitle();
        dialog->EditSearch->setText("x1");
        dialog->ButtonSearch->click();
        dialog->ButtonClose->click();
    });
    SearchFile_ArchExecute(searchHost.listing, searchHost, SelectionChanged(), {}, {});
    EXPECT_EQ(caption, QStringLiteral("Rechercher"));
    EXPECT_EQ(Selected(), (std::vector<int>{0}));
    EXPECT_EQ(searchHost.clicks, 1);
}

TEST(SearchScroll, BringsTheHitNearTheTopOfTheView) {
    // 300 rows of three columns. Column 0 is set to 400 pixels in a 250-pixel-wide view, so there
    // is always a horizontal scroll to undo.
    QStandardItemModel model(300, 3);
    for (int r = 0; r < 300; ++r)
        for (int c = 0; c < 3; ++c)
            model.setItem(r, c,
                          new QStandardItem(QStringLiteral("ligne %1 colonne %2").arg(r).arg(c)));
    for (const auto mode : {QAbstractItemView::ScrollPerPixel, QAbstractItemView::ScrollPerItem}) {
        SCOPED_TRACE(int(mode));
        QTreeView view;
        view.setModel(&model);
        view.setUniformRowHeights(true);
        view.setVerticalScrollMode(mode);
        view.header()->resizeSection(0, 400);
        view.resize(250, 200);
        view.show();
        QApplication::processEvents();
        // Scrolling sideways first lets the x of 0 below show that ScrollListingToRow also returns
        // to the left edge.
        view.horizontalScrollBar()->setValue(60);

        for (const int row : {120, 40, 299}) {
            SCOPED_TRACE(row);
            ScrollListingToRow(view, row);
            const QRect rect = view.visualRect(model.index(row, 0));
            EXPECT_EQ(rect.x(), 0);
            if (row == 299) {
                // The last row cannot go higher than the end of the list allows.
                EXPECT_TRUE(view.viewport()->rect().contains(rect.topLeft()));
            } else if (mode == QAbstractItemView::ScrollPerPixel) {
                // In per-pixel mode the hit lands exactly 20 pixels below the viewport top.
                // Per-item mode can stop only on row boundaries, so there it lands within one row
                // height below 20.
                EXPECT_EQ(rect.y(), 20);
            } else {
                EXPECT_GE(rect.y(), 20);
                EXPECT_LT(rect.y(), 20 + rect.height());
            }
        }
        // Rows the view does not know of are left alone.
        ScrollListingToRow(view, 300);
    }
}
