#pragma once

#include <QDialog>

#include <functional>
#include <string>

class TArchiveSession;
class TArchiveListing;
class QAbstractItemView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QString;

// Searches the listing's rows by full path and selects the hits, one step per click. The
// selection it makes stays in the listing after the dialog closes; selectionChanged (the main
// window's ListViewFileClick, given the dialog as sender) updates its summary.
class TFormSearchFile : public QDialog {
    Q_OBJECT
public:
    TFormSearchFile(TArchiveListing& listing, std::function<void(void* sender)> selectionChanged,
                    QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* EditSearch;
    QCheckBox* CheckAllSearch;
    QCheckBox* CheckOccurence;
    QPushButton* ButtonSelectNone;
    QPushButton* ButtonSearch;
    QPushButton* ButtonClose;
    QPushButton* ButtonHelp;

    // Row index at which the next search step starts.
    int StartIndex = 0;

    void FormShow();
    void EditSearchChange();
    void CheckOccurenceClick();
    void ButtonSelectNoneClick();
    void ButtonSearchClick();
    void ButtonHelpClick();

    // Brings a hit into view in the listing's view, given its row index.
    void SetScrollHandler(std::function<void(int row)> handler) { m_scroll = std::move(handler); }
    // The main window's help opener (ShowHelpTopic), given the page's file name.
    void SetHelpHandler(std::function<void(const std::string& page)> handler) {
        m_help = std::move(handler);
    }

    // Whether a row's full path is a hit for the text as typed.
    static bool IsHit(const QString& fullPath, const QString& text, bool exact);

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    TArchiveListing& m_listing;
    std::function<void(void*)> m_selectionChanged;
    std::function<void(int)> m_scroll;
    std::function<void(const std::string&)> m_help;
};

// Scrolls a list view by the position of a row's item: across by its x, down by its y less
// 20 pixels, which brings the row near the top of the view.
void ScrollListingToRow(QAbstractItemView& view, int row);

// The search command: shows the dialog on the listing modally while state names an archive.
void SearchFile_ArchExecute(TArchiveListing& listing, const TArchiveSession& state,
                            std::function<void(void* sender)> selectionChanged,
                            std::function<void(int row)> scrollToRow,
                            std::function<void(const std::string& page)> showHelp,
                            QWidget* parent = nullptr);
