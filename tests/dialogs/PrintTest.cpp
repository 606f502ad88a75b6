/*
 * Exercises the print-options dialog, the page layout and the print commands of the archive
 * listing, using a QPrinter that writes PDF into a temporary folder. Each test fills the host
 * listing through Rows, then drives the TFormPrint dialog or calls the print functions directly.
 * Results are checked from the dialog's texts, from the positioned texts that LayoutListing
 * reports, or from pages counted in the written PDF. Tests that go through Print_ArchExecute queue
 * their dialog actions with ActOnNextModal before the call that opens the modal.
 */
#include "DialogTestFixture.h"

#include "archiver/dialogs/Narvo.h"
#include "archiver/dialogs/Print.h"
#include "common/TempDir.h"
#include "platform/Errors.h"
#include "platform/TestTime.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPageSize>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>

#include <filesystem>
#include <functional>
#include <vector>

namespace {

// "/Type /Page" entries of a PDF, without the page tree's "/Type /Pages".
int PdfPageCount(const std::string& path) {
    const std::string pdf = ReadWholeFile(path);
    const std::string key = "/Type /Page";
    int pages = 0;
    // Each search restarts one byte past the last hit, so every occurrence is visited. A hit at
    // the very end of the text still counts, while one followed by 's' is the page tree and is
    // skipped.
    for (std::size_t at = pdf.find(key); at != std::string::npos; at = pdf.find(key, at + 1))
        if (at + key.size() >= pdf.size() || pdf[at + key.size()] != 's')
            ++pages;
    return pages;
}

} // namespace

class PrintTest : public DialogTest {
protected:
    // Every test prints to the same temporary PDF on A4, so a page count read from that file
    // belongs to the job just run.
    void SetUp() override {
        DialogTest::SetUp();
        host.session.SetArchiveFile("/home/u/Sauvegardes/travail.qmz");
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromStdString(pdf));
        printer.setPageSize(QPageSize(QPageSize::A4));
    }

    // Rows f0.. with a folder and a date; the rows of the ranges (both ends in) are selected.
    void Rows(int n, const std::vector<std::pair<int, int>>& selectedRanges = {}) {
        // Every row gets the same date, so the layout test can expect one fixed date string on
        // every row.
        for (int i = 0; i < n; ++i) {
            TListingRow& row = host.listing.Add();
            row.Caption = "f" + std::to_string(i) + ".txt";
            row.Folder = "/data/d" + std::to_string(i) + "/";
            row.FileDate = PackedTime(2003, 2, 1, 4, 5);
        }
        // Both ends are included: {3, 66} selects 64 rows, and {0, 0} selects only row 0.
        for (const auto& [from, to] : selectedRanges)
            for (int i = from; i <= to; ++i)
                host.listing.Row(i).SetSelected(true);
    }

    TempFolder dir;
    std::string pdf = dir / "liste.pdf";
    QPrinter printer{QPrinter::HighResolution};
};

TEST_F(PrintTest, PagesAnnouncedAndChoiceOffered) {
    // An empty listing needs zero pages.
    EXPECT_EQ(PagesNeeded(0), 0);
    const struct {
        int rows;
        int selected;
        const char* tout;
        const char* select;
    } cases[] = {
        {64, 0, "Imprimer toute la liste ( 1 page(s) nécessaire(s) )", "Imprimer la sélection "},
        {65, 1, "Imprimer toute la liste ( 2 page(s) nécessaire(s) )",
         "Imprimer la sélection ( 1 page(s) nécessaire(s) )"},
        {200, 129, "Imprimer toute la liste ( 4 page(s) nécessaire(s) )",
         "Imprimer la sélection ( 3 page(s) nécessaire(s) )"},
    };
    // The cases imply 64 rows per page: 64 rows give 1 page, 65 give 2, 200 give 4, and 129
    // selected give 3. With nothing selected, the selection label shows no page count, its radio
    // is disabled and the whole-list radio is checked instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        TFormPrint form(printer);
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Options pour l'impression"));
        form.Prepare(c.rows, c.selected);
        EXPECT_EQ(form.RadioTout->text(), QString::fromUtf8(c.tout));
        EXPECT_EQ(form.RadioSelect->text(), QString::fromUtf8(c.select));
        const bool some = c.selected > 0;
        EXPECT_EQ(form.RadioSelect->isEnabled(), some);
        EXPECT_EQ(form.RadioSelect->isChecked(), some);
        EXPECT_EQ(form.RadioTout->isChecked(), !some);
    }
}

TEST_F(PrintTest, RadioButtonsExcludeEachOtherAndButtonsReachTheirHandlers) {
    TFormPrint form(printer);
    form.Prepare(10, 2);
    form.RadioTout->click();
    EXPECT_TRUE(form.RadioTout->isChecked());
    EXPECT_FALSE(form.RadioSelect->isChecked());
    form.RadioSelect->click();
    EXPECT_TRUE(form.RadioSelect->isChecked());
    EXPECT_FALSE(form.RadioTout->isChecked());

    // The handler starts out null, so a handler that never ran cannot match the fixture's printer
    // by chance.
    QPrinter* setUp = nullptr;
    std::vector<std::string> pages;
    form.SetSetupHandler([&](QPrinter& p) { setUp = &p; });
    form.SetHelpHandler([&](const std::string& page) { pages.push_back(page); });
    // Configure must hand the handler the very printer the dialog was built with, not a copy.
    form.ButtonConfigure->click();
    form.ButtonHelp->click();
    EXPECT_EQ(setUp, &printer);
    EXPECT_EQ(pages, std::vector<std::string>{"printarch.htm"});
}

TEST_F(PrintTest, LayoutPlacesHeadersAndRowsPageByPage) {
    // The expected coordinates below take a millimetre figure, subtract 4 horizontally or 3
    // vertically, and scale by 24 or 24.1 units per millimetre.
    InitPrinterScale(203, 287, 4800, 6774); // 240 and 241 units per centimetre
    Rows(66);
    std::vector<TPrintedText> texts;
    LayoutListing(host.listing, false, QStringLiteral("travail.qmz"), QStringLiteral("05/06/2024"),
                  [&](const TPrintedText& t) { texts.push_back(t); });
    // Page 1 holds 64 rows and page 2 holds 2. Each page adds 3 header texts and each row adds 3
    // texts, giving 3 + 192 + 3 + 6 = 204.
    ASSERT_EQ(texts.size(), 3u + 64 * 3 + 3u + 2 * 3);

    const auto expectText = [&](std::size_t i, int page, int x, int y, int size, const char* text) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].page, page);
        EXPECT_EQ(texts[i].x, x);
        EXPECT_EQ(texts[i].y, y);
        EXPECT_EQ(texts[i].pointSize, size);
        EXPECT_EQ(texts[i].text, QString::fromUtf8(text));
    };
    // Integer division truncates the y values: headerY = 7*241/10 = 168, firstRowY = 17*241/10 =
    // 409, and the row step = 4*241/10 = 96.
    const int headerY = (10 - 3) * 241 / 10;
    const int firstRowY = (20 - 3) * 241 / 10;
    const int step = (7 - 3) * 241 / 10;
    expectText(0, 1, 24, headerY, 8, "Page n°: 1");
    EXPECT_TRUE(texts[0].italic);
    // The date header sits at 185 mm, so x = 181*24 = 4344.
    expectText(1, 1, (185 - 4) * 24, headerY, 8, "05/06/2024");
    expectText(2, 1, (45 - 4) * 24, headerY, 14,
               "Impression des fichiers de l'archive - travail.qmz");
    EXPECT_TRUE(texts[2].bold && texts[2].underline && !texts[2].italic);
    expectText(3, 1, 24, firstRowY, 9, "f0.txt");
    EXPECT_FALSE(texts[3].bold || texts[3].italic || texts[3].underline);
    expectText(4, 1, (60 - 4) * 24, firstRowY, 9, "/data/d0/");
    expectText(5, 1, (175 - 4) * 24, firstRowY, 9, "01/02/2003 04:05");
    // The 64th row closes page 1 at y = 409 + 63*96 = 6457.
    expectText(3 + 63 * 3, 1, 24, firstRowY + 63 * step, 9, "f63.txt");

    // Index 195 is the first text of page 2, which restarts the header sequence.
    const std::size_t second = 3 + 64 * 3;
    expectText(second, 2, 24, headerY, 8, "Page n°: 2");
    // The continuation title carries "(suite)" and starts 10 mm further left than the first page's
    // title.
    expectText(second + 2, 2, (35 - 4) * 24, headerY, 14,
               "Impression des fichiers de l'archive (suite) - travail.qmz");
    expectText(second + 3, 2, 24, firstRowY, 9, "f64.txt");
    expectText(second + 6, 2, 24, firstRowY + step, 9, "f65.txt");
}

TEST_F(PrintTest, PrintsToPdfWithTheExpectedPageCount) {
    const struct {
        int rows;
        std::vector<std::pair<int, int>> selected;
        bool selectedOnly;
        int pages;
    } cases[] = {
        {64, {}, false, 1},
        {65, {}, false, 2},
        {200, {}, false, 4},
        // A selection of exactly 64 rows is one page, whatever follows it.
        {130, {{3, 66}}, true, 1},
        {130, {{0, 0}, {66, 129}}, true, 2},
    };
    // Each case clears the listing and deletes the PDF, so the page count reflects only this job.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rows);
        host.listing.Clear();
        std::filesystem::remove(pdf);
        Rows(c.rows, c.selected);
        // Landscape is set beforehand to show that PrintListing switches the printer back to
        // portrait.
        printer.setPageOrientation(QPageLayout::Landscape);
        // The returned value is the number of pages printed, and it must match the pages found in
        // the file.
        EXPECT_EQ(PrintListing(host.listing, c.selectedOnly, host.session.ArchiveFile(), printer),
                  c.pages);
        EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait);
        EXPECT_EQ(printer.docName(), QStringLiteral("Impression de Vandrel"));
        EXPECT_EQ(PdfPageCount(pdf), c.pages);
    }
}

TEST_F(PrintTest, CommandPrintsTheChosenRowsOnlyAfterOk) {
    // 70 rows with the first 10 selected: printing the whole list takes 2 pages, while the
    // selection alone would take 1.
    Rows(70, {{0, 9}});
    // Cancel comes first and must write no file; OK then writes it.
    for (const bool ok : {false, true}) {
        SCOPED_TRACE(ok);
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            auto* form = qobject_cast<TFormPrint*>(modal);
            ASSERT_NE(form, nullptr);
            // The selection is offered first; print the whole listing instead.
            EXPECT_TRUE(form->RadioSelect->isChecked());
            form->RadioTout->click();
            (ok ? form->ButtonOk : form->ButtonCancel)->click();
        });
        Print_ArchExecute(host.listing, host, printer);
        EXPECT_EQ(std::filesystem::exists(pdf), ok);
    }
    // Two pages confirm that the whole-list choice made in the dialog was the one printed.
    EXPECT_EQ(PdfPageCount(pdf), 2);

    // An empty listing shows no dialog.
    host.listing.Clear();
    // No dialog action is queued here, so this call has to return without showing a modal.
    Print_ArchExecute(host.listing, host, printer);
}

TEST_F(PrintTest, APrinterWithoutAScaleStartsNoJob) {
    Rows(3);
    // An 8 mm page with zero margins leaves the printer with no usable scale.
    printer.setPageSize(QPageSize(QSizeF(8, 8), QPageSize::Millimeter));
    printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    EXPECT_THROW(PrintListing(host.listing, false, host.session.ArchiveFile(), printer),
                 platform::Error);
    // The throw happens before any job starts, so no PDF is created.
    EXPECT_FALSE(std::filesystem::exists(pdf));
}

TEST_F(PrintTest, AFailedJobLeavesThePrinterReadyForTheFileChosenThroughConfigurer) {
    Rows(3);
    const struct {
        const char* what;
        std::function<void(QPrinter&)> setUp;
    } cases[] = {
        // What a printer falls back to on a machine with none: PDF output with no file.
        {"no printer", [](QPrinter& p) { p.setOutputFormat(QPrinter::PdfFormat); }},
        {"missing folder",
         [this](QPrinter& p) {
             p.setOutputFileName(QString::fromStdString(dir / "absent/liste.pdf"));
         }},
    };
    // Each case uses a fresh printer, kept apart from the fixture's, so a failure cannot be masked
    // by the fixture's valid output file.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(pdf);
        QPrinter app(QPrinter::HighResolution);
        c.setUp(app);
        // The queued action only presses OK, leaving the printer exactly as the case set it up.
        const auto pressOk = [] {
            platform::ui::ActOnNextModal([](QWidget* modal) {
                auto* form = qobject_cast<TFormPrint*>(modal);
                ASSERT_NE(form, nullptr);
                form->ButtonOk->click();
            });
        };
        pressOk();
        // The failing job must throw and must not leave the printer in the Active state.
        EXPECT_THROW(Print_ArchExecute(host.listing, host, app), platform::Error);
        EXPECT_NE(app.printerState(), QPrinter::Active);

        // The user picks a PDF file in the set-up dialog, then prints.
        platform::ui::ActOnNextModal([&](QWidget* modal) {
            auto* form = qobject_cast<TFormPrint*>(modal);
            ASSERT_NE(form, nullptr);
            // The set-up handler stands in for the user's choices in the set-up dialog: a PDF file
            // and A5 paper.
            form->SetSetupHandler([&](QPrinter& p) {
                p.setOutputFormat(QPrinter::PdfFormat);
                p.setOutputFileName(QString::fromStdString(pdf));
                p.setPageSize(QPageSize(QPageSize::A5));
            });
            form->ButtonConfigure->click();
            form->ButtonOk->click();
        });
        Print_ArchExecute(host.listing, host, app);
        EXPECT_EQ(PdfPageCount(pdf), 1);

        // The next job goes where the set-up said, on the paper it chose.
        std::filesystem::remove(pdf);
        // This job has no set-up step, so the file and paper chosen earlier must persist on the
        // printer.
        pressOk();
        Print_ArchExecute(host.listing, host, app);
        EXPECT_EQ(PdfPageCount(pdf), 1);
        EXPECT_EQ(app.outputFileName(), QString::fromStdString(pdf));
        EXPECT_EQ(app.pageLayout().pageSize().id(), QPageSize::A5);
        EXPECT_NE(app.printerState(), QPrinter::Active);
    }
}

// "Configurer" reads as a set-up, and the output file it shows on a machine without a printer
// is the file the job then writes.
TEST_F(PrintTest, SetUpHasItsOwnTitleAndShowsTheFileTheJobWrites) {
    Rows(3);
    TempFolder home;
    // HOME is pointed at a temporary folder so that the default output file lands there; the saved
    // value is restored after the job.
    const QByteArray savedHome = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    const QString expected = QString::fromStdString(home / "Impression de Vandrel.pdf");
    QPrinter app(QPrinter::HighResolution);
    app.setOutputFormat(QPrinter::PdfFormat);
    // GiveOutputFile is expected to give the printer the default file under HOME, which the set-up
    // dialog then displays.
    GiveOutputFile(app);

    QString title;
    QString confirm;
    QStringList shownFiles;
    platform::ui::ActOnNextModal([&](QWidget* modal) {
        auto* form = qobject_cast<TFormPrint*>(modal);
        ASSERT_NE(form, nullptr);
        // This second action targets the set-up dialog opened over the form, passed as the second
        // argument, and reads its title, OK text and visible file fields.
        platform::ui::ActOnNextModal(
            [&](QWidget* setup) {
                title = setup->windowTitle();
                auto* buttons = setup->findChild<QDialogButtonBox*>();
                ASSERT_NE(buttons, nullptr);
                confirm = buttons->button(QDialogButtonBox::Ok)->text();
                // Only fields visible in the set-up dialog count, because hidden line edits may
                // hold other text.
                for (const QLineEdit* edit : setup->findChildren<QLineEdit*>())
                    if (edit->isVisibleTo(setup))
                        shownFiles << edit->text();
                buttons->button(QDialogButtonBox::Ok)->click();
            },
            form);
        form->ButtonConfigure->click();
        form->ButtonOk->click();
    });
    Print_ArchExecute(host.listing, host, app);
    // HOME is restored before the checks run, so a failed expectation cannot leak the temporary
    // HOME into later tests.
    qputenv("HOME", savedHome);

    EXPECT_EQ(title, QStringLiteral("Configuration de l'impression"));
    EXPECT_EQ(confirm, QStringLiteral("OK"));
    EXPECT_TRUE(shownFiles.contains(expected)) << shownFiles.join(u'|').toStdString();
    EXPECT_EQ(app.outputFileName(), expected);
    EXPECT_EQ(PdfPageCount(expected.toStdString()), 1);
}
