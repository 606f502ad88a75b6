#pragma once

#include <QDialog>
#include <QString>

#include <map>
#include <string>
#include <vector>

class QPlainTextEdit;
class QPushButton;

// Shows the journal of automatic runs as editable text, empties it on request and writes it
// back when confirmed. Used by both programs.
class TFormJournal : public QDialog {
    Q_OBJECT
public:
    explicit TFormJournal(QWidget* parent = nullptr);

    QPlainTextEdit* MemoJournal;
    QPushButton* ButtonOk;
    QPushButton* ButtonCancel;
    QPushButton* ButtonClear;

    // Replaces the memo's text by the file's; false, with an empty memo, when it cannot be read.
    bool LoadJournal(const std::string& journalPath);
    // Writes the memo's text to the file, every line break as CR LF; raises FileCreateError.
    // Entries another program added since the load are kept after the text.
    void SaveJournal(const std::string& journalPath) const;

    // The memo's text as the bytes the file gets.
    std::string JournalBytes() const;

    void ButtonClearClick();

private:
    // The lines as the load found them, to tell what others appended meanwhile.
    std::vector<std::string> m_loadedLines;
    // Lines that were not UTF-8, by their shown text: written back as they were.
    std::map<QString, std::string> m_foreignLines;
};

// Shows ExeDir + "Script/Journal_Orlimet.txt" in the dialog and writes it back on OK. A journal
// that exists but cannot be read shows empty and is then left alone.
void ShowJournal(const std::string& exeDir, QWidget* parent = nullptr);
