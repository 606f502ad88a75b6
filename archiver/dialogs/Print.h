#pragma once

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class TArchiveSession;
class QPrinter;
class QPushButton;
class QRadioButton;
class TArchiveListing;

// Rows on one printed page.
constexpr int kRowsPerPrintedPage = 64;

// Pages that n printed rows need.
int PagesNeeded(int rows);

// The print options: the whole listing or its selection, and the printer set-up.
class TFormPrint : public QDialog {
    Q_OBJECT
public:
    explicit TFormPrint(QPrinter& printer, QWidget* parent = nullptr);

    QRadioButton* RadioSelect;
    QRadioButton* RadioTout;
    QPushButton* ButtonConfigure;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QPushButton* ButtonHelp;

    // Captions and the choice offered for a listing of `rows` rows of which `selected` are.
    void Prepare(int rows, int selected);

    void RadioSelectClick();
    void RadioToutClick();
    void ButtonConfigureClick();
    void ButtonHelpClick();

    // The printer set-up dialog PrinterSetupDialog1; by default the platform's print dialog on
    // the application's printer. Tests replace it.
    void SetSetupHandler(std::function<void(QPrinter&)> handler) { m_setup = std::move(handler); }
    // The main window's help opener (ShowHelpTopic), given the page's file name.
    void SetHelpHandler(std::function<void(const std::string& page)> handler) {
        m_help = std::move(handler);
    }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QPrinter& m_printer;
    std::function<void(QPrinter&)> m_setup;
    std::function<void(const std::string&)> m_help;
};

// The application's printer: made on first use, its settings kept until the program ends.
QPrinter& ApplicationPrinter();
// Names the output file of a printer that prints to a file without one: "Impression de
// Vandrel.pdf" in the home folder. A printer of the system is left as it is.
void GiveOutputFile(QPrinter& printer);

// What the set-up dialog and the print command choose on a printer (the printer or the output
// file, the paper, the copies), copied onto the printer of one job.
void CopyPrinterSettings(const QPrinter& from, QPrinter& to);

// One text of the printed listing: its page (from 1), the top-left corner of its text in
// printer units, and its font (always "Times New Roman").
struct TPrintedText {
    int page = 1;
    int x = 0;
    int y = 0;
    int pointSize = 9;
    bool italic = false;
    bool bold = false;
    bool underline = false;
    QString text;
};

// Lays the listing out with the current printer scale (InitPrinterScale), page by page and
// in drawing order: the header of each page, then its rows, 64 to a page. archiveName is the
// archive's file name without folder; today the date printed on every page.
void LayoutListing(const TArchiveListing& listing, bool selectedOnly, const QString& archiveName,
                   const QString& today, const std::function<void(const TPrintedText&)>& place);

// Prints the listing (only its selected rows when selectedOnly) with printer's set-up, headed
// with the archive's file name; returns the number of pages. printer gets portrait and the job's
// title, and is never itself the job's device, so a failed job leaves it ready for the next.
// Raises platform::Error when the printer gives no scale or the job cannot start or go on; the
// pages already sent stay printed.
int PrintListing(const TArchiveListing& listing, bool selectedOnly, const std::string& archiveFile,
                 QPrinter& printer);

// The print command: the options dialog, then the printing. Errors reach the caller (the
// application's error box).
void Print_ArchExecute(const TArchiveListing& listing, const TArchiveSession& state,
                       QPrinter& printer,
                       std::function<void(const std::string& page)> showHelp = {},
                       QWidget* parent = nullptr);
