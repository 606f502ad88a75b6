#pragma once

#include "engine/ArchiveFormat.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <vector>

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

    // Shows the name's bytes in EditFile: UTF-8 as such, other bytes as Windows-1252, as the
    // listing shows them.
    void SetName(const std::string& nameBytes);
    // The name being edited as the file system will store it: the bytes SetName gave for
    // every character the user did not touch, UTF-8 for what was typed.
    std::string NameBytes();

    // The change rule: the length in bytes in LabelName, and "&Renommer" enabled while the
    // text is a name that fits.
    void EditFileChange();

    // A name a file can take in its folder: at most MaxNameBytes bytes as the file system
    // stores it, no "/" nor NUL, neither "." nor "..". The empty name passes here; the
    // caller leaves the file out for it.
    static bool IsAcceptableName(const std::string& nameBytes);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Brings m_units up to EditFile's text: the changed stretch between what stayed in front
    // and behind takes the UTF-8 of what now stands there.
    void FollowEdit();

    // The text m_units describes, and the bytes behind each of its UTF-16 units (all of a
    // surrogate pair's on its first unit).
    QString m_shown;
    std::vector<std::string> m_units;
    // Every text shown since SetName with its bytes.
    std::map<QString, std::vector<std::string>> m_seen;
};

// Renames a file on disk, never over an existing one; false after the refusal was shown.
using RenameWithoutReplace =
    std::function<bool(const std::string& oldName, const std::string& newName)>;

// Shows the rename dialog for the file and renames it on disk through rename (the main
// window's ShellRenameFile). Returns the file's new full path, or "" when the user left it
// out or the rename failed.
std::string AskValidFileName(const RenameWithoutReplace& rename, const std::string& fullPath,
                             QWidget* owner = nullptr);
