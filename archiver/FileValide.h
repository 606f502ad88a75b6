#pragma once

#include "engine/ArchiveFormat.h"

#include <QDialog>

#include <cstddef>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

// Asks for a shorter name for a file whose name does not fit an archive's Name field, or lets
// the user leave the file out.
class TFormFileValide : public QDialog {
    Q_OBJECT
public:
    // The most bytes a name may have: what the Name field of an entry record holds.
    static constexpr std::size_t MaxNameBytes = TArchiveEntry::NameCapacity;

    explicit TFormFileValide(QWidget* parent = nullptr);

    QLabel* LabelName;
    QLineEdit* EditFile;
    QLabel* Label1;
    QPushButton* ButtonRenamme;
    QPushButton* ButtonIgnore;

    // The change rule: the length in bytes in LabelName, and "&Renommer" enabled while the
    // text is a name that fits.
    void EditFileChange();

    // A name a file can take in its folder: at most MaxNameBytes bytes as the file system
    // stores it, no "/" nor NUL, neither "." nor "..". The empty name passes here; the
    // caller leaves the file out for it.
    static bool IsAcceptableName(const std::string& nameBytes);

protected:
    void showEvent(QShowEvent* event) override;
};

// Shows the rename dialog for the file and renames it on disk (never over an existing file).
// Returns the file's new full path, or "" when the user left it out or the rename failed.
std::string AskValidFileName(const std::string& fullPath, QWidget* owner = nullptr);
