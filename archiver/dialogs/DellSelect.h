#pragma once

#include <QDialog>
#include <QIcon>

#include <string>

class QLabel;
class QListWidget;
class QPainter;
class QPlainTextEdit;
class QPushButton;
class QRect;

// Lists the saved selection lists (*.wnx), previews the current one and deletes the chosen
// files. The folder is read once, when the dialog is made.
class TFormDellSelect : public QDialog {
    Q_OBJECT
public:
    // exeDir: the program's folder, ending in "/"; listPicture: the picture of a selection
    // list drawn in front of each row.
    explicit TFormDellSelect(const std::string& exeDir, const QIcon& listPicture = {},
                             QWidget* parent = nullptr);

    QListWidget* ListFile;
    QLabel* PanelTitle;
    QPlainTextEdit* MemoFile;
    QPushButton* ButtonDell;
    QPushButton* ButtonClose;

    // ExeDir + "Script/" when that folder exists, else ExeDir itself.
    std::string ListsFolder() const;

    void FormCreate();
    void FormShow();
    void ListFileClick();
    void ListFileDrawItem(QPainter& painter, int index, const QRect& rect, bool selected) const;
    void ButtonDellClick();

    // The file name a row stands for, as the bytes the file system holds.
    std::string RowFileName(int row) const;

    static constexpr int RowHeight = 16;
    // The most characters the preview's memo holds, each line break counted as its CR LF: the
    // 64 KB of the memo the dialog was drawn with. A longer list is not shown.
    static constexpr int MemoCapacity = 65535;

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::string m_exeDir;
    QIcon m_listPicture;
};

// Shows the delete-lists dialog for the program folder exeDir until the user closes it.
void DellScriptExecute(const std::string& exeDir, const QIcon& listPicture = {},
                       QWidget* parent = nullptr);
