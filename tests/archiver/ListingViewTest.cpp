/*
 * Checks the model that shows the archive listing's rows in the window's tree view. It covers the
 * six columns with their texts, pictures and alignment, how appended rows reach the view, and how
 * selection, the status summary, path copying and sorting follow the listing. Rows go into the
 * listing through the fixture's AddRow, and the model announces them to the view in batches. Flush
 * or WaitForBatch pushes a batch out before the model is read. Selection lives on the rows and is
 * mirrored in the view's selection model in both directions.
 */
#include "MainFixture.h"

#include "archiver/window/ListingModel.h"

#include <QClipboard>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTreeView>

namespace {

class ListingView : public MainFixture {
protected:
    TArchiveListing& Rows() { return Window().Listing(); }
    ListingModel& Model() { return *Window().ListingView; }
    QItemSelectionModel& ViewSelection() { return *Window().ListViewFile->selectionModel(); }
};

} // namespace

TEST_F(ListingView, ShowsSixColumnsWithStatePicturesAndRightAlignedSizes) {
    AddRow(Rows(), "/home/u/docs/", "lettre.txt", 1234, 102);
    AddRow(Rows(), "/home/u/docs/", "caf\xe9.txt", 10); // Windows-1252 bytes, not UTF-8
    // Flush announces the pending rows at once, without running the event loop.
    Model().Flush();
    ListingModel& m = Model();
    ASSERT_EQ(m.rowCount(), 2);
    ASSERT_EQ(m.columnCount(), 6);
    const char* const captions[] = {"Nom", "Dossier", "Taille", "Compressé", "Modifié", "Type"};
    for (int c = 0; c < 6; ++c)
        EXPECT_EQ(m.headerData(c, Qt::Horizontal).toString().toStdString(), captions[c]);
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "lettre.txt");
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), "/home/u/docs/");
    EXPECT_EQ(m.data(m.index(0, 3)).toString(), "1234");
    // The second row was added without an archive position, so it has no packed size and its cell
    // is empty.
    EXPECT_EQ(m.data(m.index(1, 3)).toString(), "");
    // The model writes the numbers and the date as the listing's texts have them.
    EXPECT_EQ(m.data(m.index(0, 2)).toString(), "1234");
    // AddRow dates every row 1 February 2024 at 10:00, which is shown with the day first.
    EXPECT_EQ(m.data(m.index(0, 4)).toString(), "01/02/2024 10:00");
    EXPECT_EQ(m.data(m.index(0, 5)).toString(), "Texte");
    // The byte 0xE9 is read as Windows-1252, giving é in the shown name.
    EXPECT_EQ(m.data(m.index(1, 0)).toString(), QString::fromUtf8("café.txt"));
    EXPECT_FALSE(m.data(m.index(0, 0), Qt::DecorationRole).value<QIcon>().isNull());
    // Only the name column carries a picture.
    EXPECT_FALSE(m.data(m.index(0, 1), Qt::DecorationRole).isValid());
    const auto align = [&](int c) {
        return m.data(m.index(0, c), Qt::TextAlignmentRole).value<Qt::Alignment>() &
               Qt::AlignHorizontal_Mask;
    };
    EXPECT_EQ(align(2), Qt::AlignRight);
    EXPECT_EQ(align(3), Qt::AlignRight);
    EXPECT_EQ(align(0), Qt::AlignLeft);
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsEditable);
    // The headers take no clicks, so clicking a caption does not sort.
    EXPECT_FALSE(Window().ListViewFile->header()->sectionsClickable());
}

TEST_F(ListingView, RowsAppendedOneByOneReachTheViewInOneBatch) {
    ListingModel& m = Model();
    std::vector<std::pair<int, int>> inserted;
    QObject::connect(
        &m, &QAbstractItemModel::rowsInserted,
        [&](const QModelIndex&, int first, int last) { inserted.emplace_back(first, last); });
    for (int i = 0; i < 500; ++i)
        AddRow(Rows(), "/d/", "f" + std::to_string(i), 1);
    // The 500 adds happen without the event loop running, so the model still reports no rows.
    EXPECT_EQ(m.rowCount(), 0) << "nothing announced before the event loop runs";
    ASSERT_TRUE(WaitForBatch(m));
    EXPECT_EQ(m.rowCount(), 500);
    // A single rowsInserted signal covers all 500 rows, 0 to 499.
    EXPECT_EQ(inserted, (std::vector<std::pair<int, int>>{{0, 499}}));

    // A removal among rows not yet announced announces them first, so the view never loses
    // track of a row.
    AddRow(Rows(), "/d/", "late", 1);
    // The row "late" is still pending when row 0 is deleted, so the model first announces it as
    // row 500 and then removes row 0. That leaves 500 rows with "late" last, at 499.
    Rows().Delete(0);
    EXPECT_EQ(m.rowCount(), 500);
    EXPECT_EQ(m.data(m.index(499, 0)).toString(), "late");
    // Running the event loop afterwards announces nothing more.
    QApplication::processEvents();
    EXPECT_EQ(m.rowCount(), 500);

    int resets = 0;
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Clearing shows up as a single model reset.
    Rows().Clear();
    EXPECT_EQ(m.rowCount(), 0);
    EXPECT_EQ(resets, 1);
}

TEST_F(ListingView, SelectionStaysInStepBothWays) {
    for (const char* n : {"a", "b", "c", "d"})
        AddRow(Rows(), "/d/", n, 1);
    Model().Flush();
    ListingModel& m = Model();

    // From the view to the rows.
    ViewSelection().select(m.index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ViewSelection().select(m.index(3, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    // Each row selected in the view sets its row's flag, so rows 1 and 3 give a count of 2.
    EXPECT_EQ(Rows().SelCount(), 2);
    EXPECT_TRUE(Rows().Row(1).Selected());
    EXPECT_TRUE(Rows().Row(3).Selected());

    // From the rows to the view.
    Rows().InvertSelection();
    // Inverting {1, 3} on the rows gives {0, 2}, and the view shows this at once.
    EXPECT_TRUE(ViewSelection().isRowSelected(0, {}));
    EXPECT_FALSE(ViewSelection().isRowSelected(1, {}));
    EXPECT_TRUE(ViewSelection().isRowSelected(2, {}));
    Rows().Row(0).SetSelected(false);
    EXPECT_FALSE(ViewSelection().isRowSelected(0, {}));

    // A sort keeps each row's flag with the row.
    Rows().Row(3).SetSelected(true); // "d"
    // Sorting by name leaves a, b, c, d in place, so d is still row 3.
    Window().TrierLaListeClick(1);
    ASSERT_EQ(Rows().Row(3).Caption, "d");
    Window().SortColumn = 1;
    // AlphaSort takes a three-way comparison, and swapping the operands sorts descending. c and d
    // are selected at this point, so after the sort to d, c, b, a, rows 0 and 1 are selected and
    // the view's count matches the listing's 2.
    Rows().AlphaSort([](const TListingRow& a, const TListingRow& b) {
        return b.Caption.compare(a.Caption); // descending: "d" first
    });
    EXPECT_EQ(Rows().Row(0).Caption, "d");
    EXPECT_TRUE(ViewSelection().isRowSelected(0, {}));
    EXPECT_EQ(ViewSelection().selectedRows().size(), Rows().SelCount());

    // Rows selected before the view knows them show selected once announced.
    TListingRow extra;
    extra.Caption = "e";
    extra.Folder = "/d/";
    extra.SetSelected(true);
    // The row carries its selected flag into the listing before the model has announced it.
    Rows().Add(std::move(extra));
    ASSERT_TRUE(WaitForBatch(Model()));
    // Once the batch announces it, the row shows as selected at row 4.
    EXPECT_TRUE(ViewSelection().isRowSelected(4, {}));
}

TEST_F(ListingView, SelectionSummaryAndSelectionCommands) {
    TMainVandrel2002& w = Window();
    w.ListViewFileClick(nullptr);
    // With no rows, the summary panel is empty.
    EXPECT_EQ(w.StatusPanelText(1), "") << "empty listing";

    AddRow(Rows(), "/d/", "a", 1000);
    AddRow(Rows(), "/d/", "b", 2000);
    AddRow(Rows(), "/d/", "c", 500);
    AddRow(Rows(), "/d/", "big", 2147483647);
    AddRow(Rows(), "/d/", "big2", 2147483647);
    const QString nbsp = QString(QChar(0x202F));

    w.ListViewFileClick(nullptr);
    // With rows but none selected, the summary reads zero for both count and size.
    EXPECT_EQ(w.StatusPanelText(1), " 0 sélectionné(s) 0,00 Ko");

    for (int i : {0, 1, 2})
        Rows().Row(i).SetSelected(true);
    w.ListViewFileClick(nullptr);
    // 1000 + 2000 + 500 = 3500 bytes, shown as 3,50 Ko, so the unit is 1000 bytes and the decimal
    // mark is a comma.
    EXPECT_EQ(w.StatusPanelText(1), " 3 sélectionné(s) 3,50 Ko");

    w.SelectAll_ArchExecute();
    EXPECT_EQ(Rows().SelCount(), 5);
    // All five rows sum to 3500 + 2 × 2147483647 = 4294970794 bytes, past the 4294967295 that 32
    // bits hold. This is shown as 4294970,79 Ko, with the character held in nbsp grouping the
    // thousands.
    EXPECT_EQ(w.StatusPanelText(1), " 5 sélectionné(s) 4" + nbsp + "294" + nbsp + "970,79 Ko")
        << "sums past 32 bits";

    w.InvertSelectExecute();
    EXPECT_EQ(Rows().SelCount(), 0);
    EXPECT_EQ(w.StatusPanelText(1), " 0 sélectionné(s) 0,00 Ko");

    Rows().Row(4).SetSelected(true);
    // Inverting a single selected row selects the four others.
    w.InvertSelectExecute();
    EXPECT_EQ(Rows().SelCount(), 4);
    EXPECT_FALSE(Rows().Row(4).Selected());

    w.SelectNone_ArchExecute();
    EXPECT_EQ(Rows().SelCount(), 0);
    // Clearing the selection on the rows also empties the view's selection.
    EXPECT_TRUE(ViewSelection().selectedRows().isEmpty());

    // Keyboard selection does not refresh the summary by itself.
    Rows().Row(0).SetSelected(true);
    // Setting a row's flag changes the view but not the summary, which ListViewFileClick and the
    // selection commands refresh.
    EXPECT_EQ(w.StatusPanelText(1), " 0 sélectionné(s) 0,00 Ko");
}

TEST_F(ListingView, CopyPathPutsOnlyTheFolderOfTheOneSelectedRow) {
    TMainVandrel2002& w = Window();
    AddRow(Rows(), "/home/u/docs/", "a.txt", 1);
    AddRow(Rows(), "/home/u/photos/", "b.jpg", 1);
    QClipboard* clip = QGuiApplication::clipboard();
    clip->setText("before");

    w.CopyPathExecute();
    // The path is copied only when exactly one row is selected; with none, or with two, the
    // clipboard keeps its text.
    EXPECT_EQ(clip->text(), "before") << "no selection";

    Rows().SelectAll();
    w.CopyPathExecute();
    EXPECT_EQ(clip->text(), "before") << "two selected rows";

    Rows().Row(0).SetSelected(false);
    w.CopyPathExecute();
    // What is copied is the row's folder, without its name.
    EXPECT_EQ(clip->text(), "/home/u/photos/");
}

TEST_F(ListingView, SortIsOnePassByTheUsersCollationIgnoringCase) {
    // The user's locale is French here; the window's collator takes it when it is made.
    const QLocale saved;
    // The French default is set before the window is made and restored right after, so only the
    // window's collator takes it.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    TMainVandrel2002& w = Window();
    QLocale::setDefault(saved);
    AddRow(Rows(), "/b/", "Zebre", 1);
    AddRow(Rows(), "/A/", "\xc3\xa9t\xc3\xa9", 1); // "été"
    AddRow(Rows(), "/c/", "abc", 1);
    AddRow(Rows(), "/a/", "ABC", 1);

    auto names = [&] {
        std::vector<std::string> out;
        for (int i = 0; i < Rows().Count(); ++i)
            out.push_back(Rows().Row(i).Caption);
        return out;
    };
    w.TrierLaListeClick(1);
    EXPECT_EQ(w.SortColumn, 1);
    const auto byName = names();
    // ABC and abc tie because case is ignored, été follows them at index 2, and Zebre comes last.
    EXPECT_EQ(byName[2], "\xc3\xa9t\xc3\xa9") << "an accented letter sorts beside its base letter";
    EXPECT_EQ(byName[3], "Zebre");
    // Comparing the two spellings of abc, now rows 0 and 1, gives 0.
    EXPECT_EQ(w.ListViewFileCompare(Rows().Row(0), Rows().Row(1)), 0)
        << "names differing only in case are equal";

    w.TrierLaListeClick(2);
    EXPECT_EQ(w.SortColumn, 2);
    std::vector<std::string> folders;
    for (int i = 0; i < Rows().Count(); ++i)
        folders.push_back(Rows().Row(i).Folder);
    // /A/ and /a/ compare equal and share the first two places, so only places 2 and 3 are
    // checked.
    EXPECT_EQ(folders[2], "/b/");
    EXPECT_EQ(folders[3], "/c/");

    // Rows appended later stand at the end until the next sort.
    AddRow(Rows(), "/0/", "aaa", 1);
    // The new row stays at the end, at index 4, until the next sort by folder moves /0/ first, and
    // the model then shows it as row 0 too.
    EXPECT_EQ(Rows().Row(4).Caption, "aaa");
    w.TrierLaListeClick(2);
    EXPECT_EQ(Rows().Row(0).Caption, "aaa");
    EXPECT_EQ(Model().rowCount(), 5);
    EXPECT_EQ(Model().data(Model().index(0, 0)).toString(), "aaa");
}
