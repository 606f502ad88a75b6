// How the listing and its status line read: captions over the columns' values, state pictures
// that do not fade on selected rows, and status texts shown whole in the programs' fonts.
#include "MainFixture.h"

#include "archiver/window/ListingModel.h"
#include "platform/ui/VandrelApplication.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>

namespace {

// The programs' fonts for one test: the application object sets them before any window.
class ProgramFonts {
public:
    // Saves the application font, maps the form fonts and sets the form font as the program does
    // before any window; the destructor puts the saved font back for later tests.
    ProgramFonts() : m_saved(QApplication::font()) {
        platform::ui::MapFormFonts();
        QApplication::setFont(platform::ui::FormFont());
    }
    ~ProgramFonts() { QApplication::setFont(m_saved); }

private:
    QFont m_saved;
};

class ListingLook : public MainFixture {
protected:
    ListingModel& Model() { return *Window().ListingView; }

    QLabel* Panel(int index) {
        // Finds a status panel by its object name, StatusPanel0 or StatusPanel1 here, giving
        // nullptr when no such child exists.
        return Window().findChild<QLabel*>(QStringLiteral("StatusPanel%1").arg(index));
    }

    // An archive of n members of that size each; the members hold no data, the load reads
    // only the records.
    std::string ArchiveOf(int n, std::int32_t size) {
        // Every call writes the same file, so each case replaces the previous archive.
        const std::string path = work / "grande.qmz";
        platform::FileStream out(path, platform::OpenMode::Create);
        WriteArchiveHeader(out, "Sauvegarde");
        // One entry is reused for every record and only its name changes, so all records share
        // folder, date, type and size.
        TArchiveEntry entry;
        entry.SetPath(work / "absent/");
        entry.SetFileDate(0x58210000);
        entry.SetTypeName("Document");
        entry.SetSize(size);
        entry.SetPackedSize(0);
        for (int i = 0; i < n; ++i) {
            entry.SetName("fichier" + std::to_string(i) + ".dat");
            WriteArchiveEntry(out, entry);
        }
        out.Close();
        return path;
    }
};

} // namespace

TEST_F(ListingLook, CaptionsStandOnTheSideOfTheirValues) {
    AddRow(Window().Listing(), "/home/u/", "lettre.txt", 1234, 102);
    Model().Flush();
    const struct {
        ListingModel::Column column;
        Qt::Alignment side;
    } columns[] = {
        {ListingModel::ColName, Qt::AlignLeft},  {ListingModel::ColFolder, Qt::AlignLeft},
        {ListingModel::ColSize, Qt::AlignRight}, {ListingModel::ColPacked, Qt::AlignRight},
        {ListingModel::ColDate, Qt::AlignLeft},  {ListingModel::ColType, Qt::AlignLeft},
    };
    const auto side = [](const QVariant& alignment) {
        // Keeps only the horizontal flags, so a vertical flag on either the header or the cell
        // does not fail the comparison.
        return alignment.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
    };
    for (const auto& c : columns) {
        SCOPED_TRACE(c.column);
        EXPECT_EQ(side(Model().headerData(c.column, Qt::Horizontal, Qt::TextAlignmentRole)),
                  c.side);
        // The caption and the cell of the one row added above must sit on the same side.
        EXPECT_EQ(side(Model().data(Model().index(0, c.column), Qt::TextAlignmentRole)), c.side);
    }
}

TEST_F(ListingLook, StatePicturesLookTheSameOnSelectedRows) {
    for (const int state :
         {TListingRow::Archived, TListingRow::Modified, TListingRow::Missing, TListingRow::New}) {
        TListingRow row;
        row.Caption = "f" + std::to_string(state);
        row.Folder = "/d/";
        row.Size = 1;
        // The picture index is the state itself, and rows are added in the list's order, so row i
        // holds the i-th state.
        row.ImageIndex = state;
        Window().Listing().Add(std::move(row));
    }
    Model().Flush();
    for (int state = 0; state < 4; ++state) {
        SCOPED_TRACE(state);
        const QIcon picture =
            Model()
                .data(Model().index(state, ListingModel::ColName), Qt::DecorationRole)
                .value<QIcon>();
        const QImage normal = picture.pixmap(16, QIcon::Normal).toImage();
        ASSERT_FALSE(normal.isNull());
        // The pixmap for the Selected mode must equal the Normal one pixel for pixel, so no
        // selection tint is applied.
        EXPECT_EQ(picture.pixmap(16, QIcon::Selected).toImage(), normal);
    }
}

TEST_F(ListingLook, StatusTextsShowWholeOverAHundredThousandLargeFiles) {
    const ProgramFonts fonts;
    // Checks that the form font resolved to this family, so the text widths below are taken in
    // that font.
    EXPECT_EQ(QFontInfo(platform::ui::FormFont()).family(), "Liberation Sans");
    const struct {
        const char* what;
        int rows;
        std::int32_t size;
        // The panels keep the widths they were laid out with while their texts fit.
        bool laidOutWidths;
    } cases[] = {
        {"one small file", 1, 10, true},
        {"a hundred thousand of the largest files", 100000, 2147483647, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The scripted file dialog answers with the new archive, which the open command then
        // loads.
        dialogs.Answer(ArchiveOf(c.rows, c.size));
        Window().Command(CommandId::Open_Arch).trigger();
        ASSERT_EQ(Window().Listing().Count(), c.rows);
        // Selecting all makes the panels show the selection's count and total, which in the second
        // case means 100000 members of 2147483647 bytes each.
        Window().Command(CommandId::SelectAll_Arch).trigger();
        const int laidOut[] = {180, 195};
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(p);
            QLabel* panel = Panel(p);
            ASSERT_NE(panel, nullptr);
            const QString text = panel->text();
            ASSERT_TRUE(text.contains(QString::number(c.rows))) << text.toStdString();
            const QFontMetrics metrics(panel->font());
            // The text must fit the panel's contents area as measured in the panel's own font, and
            // the size hint must fit the panel's width, so nothing is cut.
            EXPECT_LE(metrics.horizontalAdvance(text), panel->contentsRect().width())
                << text.toStdString();
            EXPECT_LE(panel->sizeHint().width(), panel->width()) << text.toStdString();
            // A panel may grow past its laid-out width of 180 or 195 for long texts but never
            // shrink below it; in the small case it must keep that width exactly.
            EXPECT_GE(panel->width(), laidOut[p]);
            if (c.laidOutWidths) {
                EXPECT_EQ(panel->width(), laidOut[p]);
            }
        }
    }
}
