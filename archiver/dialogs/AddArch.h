#pragma once

#include "platform/ui/FileDialogs.h"

#include <QCollator>
#include <QDialog>
#include <QFont>
#include <QIcon>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

struct EngineContext;
class QAction;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPainter;
class QPushButton;
class QRect;
class QSplitter;
class TDirTree;
class TNV_Line;

// The add-files dialog: a folder tree, the entries of the chosen folder, and the selection
// list of files and folder entries (folder + "/" + mask) that the add command takes on OK.
// It lives as long as the program; the selection list is emptied at each showing, the mask,
// the tree and the file list are kept.
class TFormAddArch : public QDialog {
    Q_OBJECT
public:
    // exeDir: the program's folder, ending in "/". entryPicture: drawn in front of each line of
    // the selection list; listPicture: the picture of a saved list (delete-lists dialog).
    explicit TFormAddArch(const std::string& exeDir, const QIcon& entryPicture = {},
                          const QIcon& listPicture = {}, QWidget* parent = nullptr);

    QWidget* PanelFile;
    QLabel* Panel2;
    TDirTree* dirtree1;
    QSplitter* Splitter1;
    QListWidget* ListView1;
    QSplitter* Splitter2;
    QWidget* PanelAdd;
    QLabel* Panel1;
    QListWidget* ListBoxZip;
    QWidget* PanelBouton;
    QPushButton* ButtonAdd;
    QPushButton* ButtonAddAll;
    QPushButton* ButtonDell;
    QPushButton* ButtonDellAll;
    QPushButton* ButtonLoadList;
    QPushButton* ButtonSaveList;
    QLineEdit* EditMask;
    QLabel* LabelMask;
    QWidget* PanelButtom;
    TNV_Line* LineButtom;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QPushButton* ButtonHelp;

    QMenu* PopupMenu1;
    QAction* SelectAll1;
    QAction* SelectNone1;
    QMenu* PopupListBoxZip;
    QAction* Supprimer1;
    QAction* Supprimertout1;
    QAction* Ouvrirunscript1;
    QAction* Sauverlescript1;
    QAction* SupprimerdSelections1;

    static constexpr int RowHeight = 18;
    static constexpr int MinWidth = 450;
    static constexpr int MinHeight = 360;
    static constexpr int MinLowerHeight = 156;

    // The text of EditMask, or "*.*" when it is empty.
    std::string Mask() const;
    // The tree's folder with its "/" ("?" and "" stay as the tree gives them).
    std::string CurrentFolder() const;
    // The selection list's lines, in list order, as the bytes they stand for.
    std::vector<std::string> Lines() const;
    // ExeDir + "Script/" when that folder exists, else ExeDir.
    std::string ListsFolder() const;
    // The file-list entry's name, as the bytes the file system holds.
    std::string EntryName(int row) const;

    // Puts a line at its sorted place unless an equal line is there; true when it went in.
    bool AddUniqueLine(const std::string& line);
    // The same for many lines in one pass: each line that is neither in the list nor earlier
    // among them goes in, in the order one by one would give. Returns how many went in.
    int AddUniqueLines(const std::vector<std::string>& lines);

    // The main window's help opener, given the page's file name.
    void SetHelpHandler(std::function<void(const std::string& page)> handler) {
        m_help = std::move(handler);
    }

    void FormCreate();
    void FormShow();
    void FormResize();
    void dirtree1Change();
    void FillFileList();
    void ListView1DblClick();
    void SelectAllClick();
    void SelectNoneClick();
    void ButtonAddClick();
    void ButtonAddAllClick();
    // A drag from the tree or the file list is welcome, any other is refused.
    bool ListBoxZipDragOver(const QObject* source) const;
    void ListBoxZipDragDrop(const QObject* source);
    void ButtonDellClick();
    void ButtonDellAllClick();
    void ButtonLoadListClick();
    void ButtonSaveListClick();
    void SupprimerdSelections1Click();
    void PopupListBoxZipPopup();
    void ListBoxZipDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;
    void UpdateHorizontalExtent();
    // The scroll range UpdateHorizontalExtent last set.
    int HorizontalExtent() const { return m_horizontalExtent; }
    // Whether the lower area may take this height while Splitter2 is dragged.
    bool Splitter2CanResize(int newHeight) const;
    void PanelButtomResize();
    void ButtonHelpClick();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildLayout();
    void BuildFilePanel();
    void BuildFileMenu();
    void BuildSelectionPanel();
    void BuildSelectionButtons();
    void BuildSelectionMenu();
    void BuildBottomBar();
    void ConnectEvents();
    // Adds the file-list rows (selected only, or all) as entries, folders with the mask.
    void AddEntries(bool selectedOnly);
    // Every line at its sorted place, after the lines that sort equal to it, as if put in one
    // by one in their order; the list widget takes them in as few insertions as that allows.
    void InsertSorted(const std::vector<std::string>& lines);
    // The shared open or save dialog for a selection list, started in the lists' folder.
    std::optional<std::string> AskListFile(platform::ui::FileDialogRequest::Kind kind,
                                           const std::string& title) const;

    std::string m_exeDir;
    QIcon m_entryPicture;
    QIcon m_listPicture;
    QCollator m_collator;
    std::function<void(const std::string&)> m_help;
    int m_horizontalExtent = 0;
    // The widest line measured, over m_measuredLines lines; the lines put in since are measured
    // at the next scroll range, the others only again after a removal.
    int m_widestLine = 0;
    int m_measuredLines = 0;
    QStringList m_unmeasured;
    QFont m_measuredFont;
    unsigned m_fillGeneration = 0;
    bool m_centred = false;
};

// Given the selection list's lines in list order, adds them to the listing through the line
// rule, each line while AddingActive holds.
using AddSelectionLines = std::function<void(const std::vector<std::string>& lines)>;

// The add command: the tree moves to the archive's folder and the dialog is shown; on OK the
// lines go to addLines under the wait window and the listing is marked changed. Does nothing
// while no archive is named.
void AddFileExecute(const EngineContext& host, TFormAddArch& form,
                    const AddSelectionLines& addLines);
