/*
 * Lets the user print the archive listing, whole or only its selected rows, after an optional
 * printer set-up. Print_ArchExecute fills TFormPrint through Prepare, runs it modally and, on OK,
 * passes the radio choice to PrintListing. PrintListing copies the settings printer onto a
 * separate job printer, then draws the texts that LayoutListing produces, starting a new page when
 * a text's page number changes and rebuilding the font only when its attributes change.
 * ApplicationPrinter keeps one printer for the program's whole run, and gives it a PDF file in the
 * home folder when there is no system printer.
 */
#include "archiver/dialogs/Print.h"

#include "archiver/dialogs/Narvo.h"
#include "engine/ArchiveListing.h"
#include "engine/ArchiveSession.h"
#include "platform/Errors.h"
#include "platform/FileSys.h"
#include "platform/Format.h"
#include "platform/Regional.h"
#include "platform/ui/Desktop.h"
#include "platform/ui/DialogBorder.h"
#include "platform/ui/DialogParts.h"
#include "platform/ui/Guarded.h"
#include "platform/ui/Text.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFont>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cstdint>
#include <ctime>

using platform::ui::EnterKey;
using platform::ui::MakeButton;

// Ceiling division: 65 rows give (65 + 63) / 64 = 2 pages, 64 rows give 1, and 0 rows give 0.
int PagesNeeded(int rows) {
    return (rows + kRowsPerPrintedPage - 1) / kRowsPerPrintedPage;
}

TFormPrint::TFormPrint(QPrinter& printer, QWidget* parent) : QDialog(parent), m_printer(printer) {
    setObjectName(QStringLiteral("FormPrint"));
    platform::ui::SetDialogBorder(*this, platform::ui::DialogBorder::Fixed);
    setWindowTitle(QStringLiteral("Options pour l'impression"));

    RadioSelect = platform::ui::Make<QRadioButton>(this, "RadioSelect");
    RadioTout = platform::ui::Make<QRadioButton>(this, "RadioTout");
    // The click handlers keep the two exclusive; Qt's own exclusivity would refuse to leave
    // both unchecked while they are set up.
    RadioSelect->setAutoExclusive(false);
    RadioTout->setAutoExclusive(false);

    ButtonConfigure =
        MakeButton(this, "ButtonConfigure", QStringLiteral("&Configurer"), EnterKey::Skips);
    ButtonOk = MakeButton(this, "ButtonOk", QStringLiteral("&Ok"), EnterKey::Presses);
    ButtonCancel = MakeButton(this, "ButtonCancel", QStringLiteral("&Annuler"), EnterKey::Skips);
    ButtonHelp = MakeButton(this, "ButtonHelp", QStringLiteral("Aide"), EnterKey::Skips);

    auto* choice = new QVBoxLayout;
    choice->addWidget(RadioSelect);
    choice->addWidget(RadioTout);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ButtonConfigure);
    buttons->addStretch();
    buttons->addWidget(ButtonOk);
    buttons->addWidget(ButtonCancel);
    buttons->addWidget(ButtonHelp);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    layout->addLayout(choice);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    platform::ui::ConnectGuarded(RadioSelect, &QRadioButton::clicked, this,
                                 &TFormPrint::RadioSelectClick);
    platform::ui::ConnectGuarded(RadioTout, &QRadioButton::clicked, this,
                                 &TFormPrint::RadioToutClick);
    platform::ui::ConnectGuarded(ButtonConfigure, &QPushButton::clicked, this,
                                 &TFormPrint::ButtonConfigureClick);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    platform::ui::ConnectGuarded(ButtonHelp, &QPushButton::clicked, this,
                                 &TFormPrint::ButtonHelpClick);

    // Gives the captions a consistent state before the caller's own Prepare; with zero rows the
    // whole list reads "0 page(s)".
    Prepare(0, 0);
}

// Each call first resets to "whole list" checked and the selection disabled, then prefers the
// selection when any row is selected. Example: 130 rows with 3 selected gives "toute la liste ( 3
// page(s) … )" and a checked, enabled selection with "( 1 page(s) … )".
void TFormPrint::Prepare(int rows, int selected) {
    RadioTout->setText(QStringLiteral("Imprimer toute la liste ( %1 page(s) nécessaire(s) )")
                           .arg(PagesNeeded(rows)));
    RadioTout->setChecked(true);
    RadioSelect->setText(QStringLiteral("Imprimer la sélection "));
    RadioSelect->setChecked(false);
    RadioSelect->setEnabled(false);
    if (selected > 0) {
        RadioSelect->setText(QStringLiteral("Imprimer la sélection ( %1 page(s) nécessaire(s) )")
                                 .arg(PagesNeeded(selected)));
        RadioSelect->setEnabled(true);
        RadioSelect->setChecked(true);
        // Unchecks RadioTout, which was checked above; with auto-exclusivity off, checking
        // RadioSelect alone would leave both on.
        RadioSelectClick();
    }
}

void TFormPrint::RadioSelectClick() {
    RadioSelect->setChecked(true);
    RadioTout->setChecked(false);
}

void TFormPrint::RadioToutClick() {
    RadioTout->setChecked(true);
    RadioSelect->setChecked(false);
}

void TFormPrint::ButtonConfigureClick() {
    // A handler set through SetSetupHandler replaces the platform dialog entirely.
    if (m_setup) {
        m_setup(m_printer);
        return;
    }
    QPrintDialog setup(&m_printer, this);
    setup.setObjectName(QStringLiteral("PrinterSetupDialog1"));
    setup.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintShowPageSize);
    // It only sets the printer up: the printing is the print dialog's OK.
    setup.setWindowTitle(QStringLiteral("Configuration de l'impression"));
    // Each lookup is null-checked, so a dialog without a button box or without an OK button is
    // shown unchanged.
    if (auto* buttons = setup.findChild<QDialogButtonBox*>())
        if (QPushButton* confirm = buttons->button(QDialogButtonBox::Ok)) {
            confirm->setText(QStringLiteral("OK"));
            confirm->setIcon(QIcon());
        }
    // The result is not read: on accept the platform dialog writes the choices into m_printer
    // itself, and on cancel it leaves the printer as it was.
    setup.exec();
}

void TFormPrint::ButtonHelpClick() {
    if (m_help)
        m_help("printarch.htm");
}

void TFormPrint::showEvent(QShowEvent* event) {
    // Centres only when the program shows the dialog, not when the window system reshows it.
    if (!event->spontaneous())
        platform::ui::CenterOnScreen(this);
    QDialog::showEvent(event);
}

void GiveOutputFile(QPrinter& printer) {
    // A machine without a printer prints to a PDF file: one named at once, so that the set-up
    // shows the file the job writes, and a job before any set-up has a place to go.
    if (!printer.outputFileName().isEmpty())
        return;
    // A file name already chosen is kept; otherwise a printer set to PDF, or one with no system
    // printer name, gets the home-folder file.
    if (printer.outputFormat() == QPrinter::PdfFormat || printer.printerName().isEmpty())
        printer.setOutputFileName(QDir::homePath() + QStringLiteral("/Impression de Vandrel.pdf"));
}

QPrinter& ApplicationPrinter() {
    // Never destroyed: it must outlive the print plugins, which go with the application.
    static QPrinter* printer = [] {
        auto* made = new QPrinter(QPrinter::HighResolution);
        GiveOutputFile(*made);
        return made;
    }();
    return *printer;
}

void LayoutListing(const TArchiveListing& listing, bool selectedOnly, const QString& archiveName,
                   const QString& today, const std::function<void(const TPrintedText&)>& place) {
    // Shared by both lambdas, so each header prints the number of the page it heads.
    int page = 1;
    auto text = [&](int x, int y, int size, bool italic, bool bold, bool underline,
                    const QString& value) {
        place(TPrintedText{page, x, y, size, italic, bold, underline, value});
    };
    auto header = [&](const QString& title, std::uint16_t titleX) {
        text(MmToPrinterX(5), MmToPrinterY(10), 8, true, false, false,
             QStringLiteral("Page n°: %1").arg(page));
        text(MmToPrinterX(185), MmToPrinterY(10), 8, true, false, false, today);
        // The continuation title is longer, which is why the title moves from 45 mm on the first
        // page to 35 mm on the later ones.
        text(MmToPrinterX(titleX), MmToPrinterY(10), 14, false, true, true, title + archiveName);
    };
    header(QStringLiteral("Impression des fichiers de l'archive - "), 45);

    // The step is the converted 7 mm itself, not the difference of two converted positions.
    const int step = MmToPrinterY(7);
    int y = MmToPrinterY(20);
    int onPage = 0;
    for (int i = 0; i < listing.Count(); ++i) {
        const TListingRow& row = listing.Row(i);
        // Skipped rows count neither toward onPage nor toward a break, so a page holds 64 printed
        // rows rather than 64 listing rows.
        if (selectedOnly && !row.Selected())
            continue;
        // The break is tested before a row is placed, so a header appears only for a page that
        // gets a row: 64 rows fill one page, and 65 rows give a second page holding one row.
        if (onPage == kRowsPerPrintedPage) {
            ++page;
            header(QStringLiteral("Impression des fichiers de l'archive (suite) - "), 35);
            y = MmToPrinterY(20);
            onPage = 0;
        }
        text(MmToPrinterX(5), y, 9, false, false, false, platform::ui::FromBytes(row.Caption));
        text(MmToPrinterX(60), y, 9, false, false, false, platform::ui::FromBytes(row.Folder));
        text(MmToPrinterX(175), y, 9, false, false, false, platform::ui::FromBytes(row.DateText()));
        y += step;
        ++onPage;
    }
}

void CopyPrinterSettings(const QPrinter& from, QPrinter& to) {
    to.setOutputFormat(from.outputFormat());
    // The system printer's name matters only for native output; for PDF the output file decides
    // where the job goes.
    if (from.outputFormat() == QPrinter::NativeFormat)
        to.setPrinterName(from.printerName());
    if (!from.outputFileName().isEmpty()) {
        to.setOutputFileName(from.outputFileName());
        // A name ending in ".pdf" switches the format; the one chosen stays.
        to.setOutputFormat(from.outputFormat());
    }
    // The resolution is copied, so the job uses the set-up printer's resolution rather than the
    // HighResolution it was built with.
    to.setResolution(from.resolution());
    to.setPageLayout(from.pageLayout());
    to.setFullPage(from.fullPage());
    to.setCopyCount(from.copyCount());
    to.setCollateCopies(from.collateCopies());
    to.setColorMode(from.colorMode());
    to.setDuplex(from.duplex());
    to.setPageOrder(from.pageOrder());
    to.setPaperSource(from.paperSource());
    to.setCreator(from.creator());
    to.setDocName(from.docName());
}

int PrintListing(const TArchiveListing& listing, bool selectedOnly, const std::string& archiveFile,
                 QPrinter& printer) {
    // Portrait before the scale is read: the scale belongs to the page that is printed.
    printer.setPageOrientation(QPageLayout::Portrait);
    printer.setDocName(QStringLiteral("Impression de Vandrel"));
    // The job runs on a printer of its own: a job that fails to start leaves its printer
    // active for good, and the settings printer must take the next set-up and job.
    QPrinter job(QPrinter::HighResolution);
    // The settings are copied before InitPrinterScale, so the scale is computed for the job's own
    // page and resolution.
    CopyPrinterSettings(printer, job);
    if (!InitPrinterScale(job))
        throw platform::Error("L'imprimante n'offre pas de zone imprimable suffisante");

    const QString today = platform::ui::FromBytes(
        platform::FormatDateTime(platform::Regional().ShortDateFormat, std::time(nullptr)));
    const QString archiveName = platform::ui::FromFileName(platform::ExtractFileName(archiveFile));

    QPainter painter;
    if (!painter.begin(&job))
        throw platform::Error("Impossible de lancer l'impression");
    // Follows the page the painter is on; begin already opened page 1, which is where
    // LayoutListing starts.
    int page = 1;
    QFont font;
    bool fontSet = false;
    try {
        LayoutListing(listing, selectedOnly, archiveName, today, [&](const TPrintedText& t) {
            // Texts arrive in page order, so the first text of page 2 calls newPage once and the
            // other texts of that page call it no more.
            if (t.page != page) {
                if (!job.newPage())
                    throw platform::Error("Erreur d'impression");
                page = t.page;
            }
            // The last font is cached, so a run of same-style rows sets the painter's font only
            // once.
            if (!fontSet || font.pointSize() != t.pointSize || font.italic() != t.italic ||
                font.bold() != t.bold || font.underline() != t.underline) {
                QFont wanted(QStringLiteral("Times New Roman"));
                wanted.setPointSize(t.pointSize);
                wanted.setItalic(t.italic);
                wanted.setBold(t.bold);
                wanted.setUnderline(t.underline);
                font = wanted;
                fontSet = true;
                // Binding the font to the job's paint device measures its point size at the
                // printer's resolution rather than the screen's.
                painter.setFont(QFont(wanted, &job));
            }
            // The printer's text output places a text by its top-left corner.
            painter.drawText(QPoint(t.x, t.y + painter.fontMetrics().ascent()), t.text);
        });
    } catch (...) {
        // The pages already sent are printed.
        painter.end();
        throw;
    }
    painter.end();
    // At least 1: every layout places page 1's header even when no row is printed.
    return page;
}

void Print_ArchExecute(const TArchiveListing& listing, const TArchiveSession& state,
                       QPrinter& printer, std::function<void(const std::string& page)> showHelp,
                       QWidget* parent) {
    // An empty listing opens no dialog and prints nothing.
    if (listing.Count() == 0)
        return;
    TFormPrint form(printer, parent);
    form.SetHelpHandler(std::move(showHelp));
    form.Prepare(listing.Count(), listing.SelCount());
    if (form.exec() != QDialog::Accepted)
        return;
    // RadioSelect is enabled only when Prepare saw a selected row, so the selection can only be
    // chosen when at least one row is selected; the page count returned is not used here.
    PrintListing(listing, form.RadioSelect->isChecked(), state.ArchiveFile(), printer);
}
