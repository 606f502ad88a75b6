#pragma once

#include "autobackup/OrlimetSettings.h"

#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;

// The automatic backup fields that the archiver's options and the scheduler's settings share,
// kept in one place so that both dialogs behave alike.
namespace platform::ui {

// A path in a read-only field, its beginning in view.
void ShowPath(QLineEdit* edit, const std::string& path);

// The periodicity choices, "Tous les jours" first, then Monday to Sunday.
void AddDayChoices(QComboBox* combo);

// The archive and script of the automatic backup, as the file system holds them, shown in two
// read-only edits of the dialog, with the "Changer" and "Aucune"/"Aucun" actions on them.
class AutoBackupPaths {
public:
    // The edits belong to the dialog, which outlives this.
    void Attach(QLineEdit* archiveEdit, QLineEdit* scriptEdit);

    void SetArchive(std::string path);
    void SetScript(std::string path);

    // The open dialogs; a cancelled one changes nothing. The script's starts in the "Script"
    // folder beside the program.
    void ChangeArchive();
    void ChangeScript(const std::string& exeDir);
    // Whether those dialogs refuse a name that does not exist (they do unless told).
    void SetNamesMustExist(bool mustExist) { m_mustExist = mustExist; }

    // Nothing without asking when the edit is empty, else cleared on OK to "Retirer … ?".
    void RemoveArchive();
    void RemoveScript();

    // The stored settings in the dialog's fields, as autobackup::SettingsAsShown has them.
    void Show(const std::optional<autobackup::OrlimetSettings>& stored, QCheckBox* execute,
              QComboBox* day, QLineEdit* hour);

    // The settings as confirmed by OK; an hour that does not read as a time is reported and
    // saved empty.
    autobackup::OrlimetSettings Confirmed(const QCheckBox* execute, const QComboBox* day,
                                          const QLineEdit* hour) const;

private:
    QLineEdit* m_archiveEdit = nullptr;
    QLineEdit* m_scriptEdit = nullptr;
    std::string m_archive;
    std::string m_script;
    bool m_mustExist = true;
};

} // namespace platform::ui
